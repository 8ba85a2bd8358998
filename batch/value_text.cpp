#include "batch/value_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "spreadsheet/serial_date.h"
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
      if (auto text = SerialDateText(value.number)) return *text;
      return NumberText(value.number);
    case CellValue::Kind::kBoolean:
      return value.boolean ? "TRUE" : "FALSE";
    case CellValue::Kind::kError:
    case CellValue::Kind::kNull:
      break;
  }
  throw Error(kInvalidVariantConversion);
}

}  // namespace everysheet
