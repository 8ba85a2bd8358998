#include "batch/cell_edit.h"

#include "batch/format_template.h"
#include "util/text.h"

namespace everysheet {

bool ReadsOldText(int kind) {
  return kind >= static_cast<int>(CellEditKind::PrependText) &&
         kind <= static_cast<int>(CellEditKind::ReplaceText);
}

std::optional<std::string> ApplyCellEdit(int kind, std::string_view old_text,
                                         std::string_view parameter1, std::string_view parameter2,
                                         int32_t& counter) {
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
      std::string text = FormatTemplate(parameter1, counter);
      // The counter wraps silently at the ends of the 32-bit range.
      const uint32_t step = kind == static_cast<int>(CellEditKind::CountUp) ? 1u : ~0u;
      counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + step);
      return text;
    }
  }
  return std::nullopt;
}

}  // namespace everysheet
