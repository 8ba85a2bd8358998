// Number formats as .xlsx and .xls workbooks share them: whether a format shows a number as a
// date or a time, by its code or its built-in id.
#pragma once

#include <string_view>

namespace everysheet {

// Whether a number format code shows a date or a time: a date or time token (y, m, d, h, s,
// elapsed [h], [m], [s], era e/g) outside quoted text, escaped characters and brackets.
bool IsDateFormatCode(std::string_view code);
// Whether a built-in number format id is a date or time format: 14 to 22, 45 to 47, and the
// East Asian 27 to 36 and 50 to 58.
bool IsBuiltInDateFormat(int id);

}  // namespace everysheet
