#include "batch/cell_edit.h"

#include <limits>

#include "batch/format_template.h"
#include "util/text.h"

namespace everysheet {

bool ReadsOldText(int kind) {
  return kind >= static_cast<int>(CellEditKind::PrependText) &&
         kind <= static_cast<int>(CellEditKind::ReplaceText);
}

bool IsCounting(int kind) {
  return kind == static_cast<int>(CellEditKind::CountUp) ||
         kind == static_cast<int>(CellEditKind::CountDown);
}

CountOutOfRange::CountOutOfRange(int64_t counter)
    : Error("计数 " + std::to_string(counter) + " 超出了整数范围（" +
            std::to_string(std::numeric_limits<int32_t>::min()) + " 到 " +
            std::to_string(std::numeric_limits<int32_t>::max()) + "）") {}

std::optional<std::string> ApplyCellEdit(int kind, std::string_view old_text,
                                         std::string_view parameter1, std::string_view parameter2,
                                         int64_t& counter) {
  switch (static_cast<CellEditKind>(kind)) {
    case CellEditKind::PrependText:
      return std::string(parameter1) + std::string(old_text);
    case CellEditKind::AppendText:
      return std::string(old_text) + std::string(parameter1);
    case CellEditKind::DeleteText:
      return ReplaceAllIgnoreCase(old_text, parameter1, "");
    case CellEditKind::ReplaceText:
      return ReplaceAllIgnoreCase(old_text, parameter1, parameter2);
    case CellEditKind::CountUp:
    case CellEditKind::CountDown: {
      if (counter < std::numeric_limits<int32_t>::min() ||
          counter > std::numeric_limits<int32_t>::max()) {
        throw CountOutOfRange(counter);
      }
      std::string text = FormatTemplate(parameter1, static_cast<int32_t>(counter));
      counter += kind == static_cast<int>(CellEditKind::CountUp) ? 1 : -1;
      return text;
    }
  }
  return std::nullopt;
}

}  // namespace everysheet
