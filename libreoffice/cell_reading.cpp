#include "libreoffice/cell_reading.h"

#include <string_view>

#include "util/text.h"

namespace everysheet {
namespace {

// com::sun::star::util::NumberFormat.
constexpr int32_t kFormatDate = 2;
constexpr int32_t kFormatTime = 4;
constexpr int32_t kFormatLogical = 1024;

}  // namespace

double ExcelSerialFromLibreOffice(double serial, int64_t null_date_days) {
  return serial + static_cast<double>(null_date_days);
}

CellValue NumberCellValue(double value, int32_t format_type, int64_t null_date_days,
                          const std::string& formula, const std::string& display) {
  if ((format_type & (kFormatDate | kFormatTime)) != 0) {
    return CellValue::Date(ExcelSerialFromLibreOffice(value, null_date_days));
  }
  if ((format_type & kFormatLogical) != 0) return CellValue::Boolean(value != 0);
  if (!formula.empty() && (value == 0 || value == 1)) {
    const bool truth = value == 1;
    if (EqualsIgnoringAsciiCase(formula, truth ? "=TRUE()" : "=FALSE()") ||
        display == (truth ? "TRUE" : "FALSE")) {
      return CellValue::Boolean(truth);
    }
  }
  return CellValue::Number(value);
}

std::string FormulaErrorText(int32_t code) {
  switch (code) {
    case 32767:
      return "#N/A";
    case 532:
      return "#DIV/0!";
    case 519:
      return "#VALUE!";
    case 524:
      return "#REF!";
    case 525:
      return "#NAME?";
    case 503:
      return "#NUM!";
    case 521:
      return "#NULL!";
    default:
      return "Err:" + std::to_string(code);
  }
}

}  // namespace everysheet
