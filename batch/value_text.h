// How a cell's value becomes the text that the edit operations work on.
#pragma once

#include <string>

#include "spreadsheet/cell_value.h"

namespace everysheet {

// Text as it stands; empty as ""; numbers with up to 15 significant digits in the shortest
// form ("0.1", "1234.5", "1E+20"); dates as "yyyy/M/d", with " H:mm:ss" when there is a time
// of day, and "H:mm:ss" for a time alone; booleans as "TRUE" and "FALSE". Error and null values
// throw everysheet::Error "无效的变量类型转换".
std::string CellValueToText(const CellValue& value);

// The message for a value that has no text form.
inline constexpr const char kInvalidVariantConversion[] = "无效的变量类型转换";

}  // namespace everysheet
