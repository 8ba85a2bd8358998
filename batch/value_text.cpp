#include "batch/value_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/error.h"

namespace everysheet {
namespace {

// Up to 15 significant digits, shortest form, "." as decimal point, exponent form only
// outside 1E-5 to 1E15.
std::string NumberText(double value) {
  if (!std::isfinite(value)) throw Error(kInvalidVariantConversion);
  if (value == 0) return "0";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.14e", value);  // d.dddddddddddddde±x
  std::string text = buffer;
  const size_t e = text.find('e');
  const int exponent = std::atoi(text.c_str() + e + 1);
  const bool negative = text[0] == '-';
  std::string digits;
  for (size_t i = negative ? 1 : 0; i < e; ++i) {
    if (text[i] != '.') digits.push_back(text[i]);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out = negative ? "-" : "";
  if (exponent < -5 || exponent > 15) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exponent < 0 ? "E-" : "E+";
    out += std::to_string(std::abs(exponent));
  } else if (exponent < 0) {
    out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else if (digits.size() <= static_cast<size_t>(exponent) + 1) {
    out += digits + std::string(static_cast<size_t>(exponent) + 1 - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(exponent) + 1) + "." +
           digits.substr(static_cast<size_t>(exponent) + 1);
  }
  return out;
}

// Days since 0000-03-01 in the proleptic Gregorian calendar to year, month, day.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Howard Hinnant's algorithm, shifted to the 1970 epoch.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

// The last serial day the spreadsheet application shows as a date (9999-12-31).
constexpr double kLastSerialDay = 2958465;

std::string DateText(double serial) {
  if (!std::isfinite(serial) || serial < 0 || serial >= kLastSerialDay + 1) {
    return NumberText(serial);
  }
  auto day = static_cast<int64_t>(std::floor(serial));
  auto seconds = static_cast<int64_t>(std::llround((serial - static_cast<double>(day)) * 86400));
  if (seconds >= 86400) {
    ++day;
    seconds -= 86400;
  }
  char time[16];
  std::snprintf(time, sizeof time, "%d:%02d:%02d", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  if (day == 0) return time;

  char date[32];
  if (day == 60) {
    // The 1900 date system counts a 29 February 1900 that never was.
    std::snprintf(date, sizeof date, "1900/2/29");
  } else {
    // Serial 1 is 1900-01-01; from serial 61 on, one day is taken back for the phantom day.
    constexpr int64_t kDaysFrom1970To1899_12_31 = -25568;
    int64_t y;
    unsigned m, d;
    CivilFromDays(kDaysFrom1970To1899_12_31 + day - (day > 60 ? 1 : 0), y, m, d);
    std::snprintf(date, sizeof date, "%lld/%u/%u", static_cast<long long>(y), m, d);
  }
  std::string text = date;
  if (seconds != 0) text += std::string(" ") + time;
  return text;
}

}  // namespace

std::string CellValueToText(const CellValue& value) {
  switch (value.kind) {
    case CellValue::Kind::kEmpty:
      return "";
    case CellValue::Kind::kText:
      return value.text;
    case CellValue::Kind::kNumber:
      return NumberText(value.number);
    case CellValue::Kind::kDate:
      return DateText(value.number);
    case CellValue::Kind::kBoolean:
      return value.boolean ? "TRUE" : "FALSE";
    case CellValue::Kind::kError:
    case CellValue::Kind::kNull:
      break;
  }
  throw Error(kInvalidVariantConversion);
}

}  // namespace everysheet
