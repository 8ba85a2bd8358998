#include "libreoffice/cell_reading.h"

#include <cctype>
#include <string_view>

namespace everysheet {
namespace {

// com::sun::star::util::NumberFormat.
constexpr int32_t kFormatDate = 2;
constexpr int32_t kFormatTime = 4;
constexpr int32_t kFormatLogical = 1024;

// The first day on which both day counts agree: 1900-03-01 is day 61 in both.
constexpr double kFirstCommonDay = 61;

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

int64_t DaysSince18991230(int32_t year, int32_t month, int32_t day) {
  // Howard Hinnant's days_from_civil, shifted from 1970-01-01 to 1899-12-30.
  const int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = (month + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days_since_1970 = era * 146097 + doe - 719468;
  return days_since_1970 + 25569;
}

double ExcelSerialFromLibreOffice(double serial, int64_t null_date_days) {
  const double since_1899 = serial + static_cast<double>(null_date_days);
  if (since_1899 >= 1 && since_1899 < kFirstCommonDay) return since_1899 - 1;
  return since_1899;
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
