// Whether a workbook holds Excel 4.0 macro sheets, told from the file before any office
// application opens it: Excel asks the user whether to open such a workbook even when macros
// are disabled and alerts are off, and a hidden Excel would wait for that answer forever.
#pragma once

#include <string>

namespace everysheet::excel {

// True for an Office Open XML package that declares a macro sheet part (its content types name
// application/vnd.ms-excel.macrosheet or .intlmacrosheet) and for an .xls (BIFF5 or BIFF8)
// whose workbook globals list a macro sheet. Reads in bounded work; false for anything it
// cannot read (the office application then says what is wrong).
bool HoldsExcel4MacroSheets(const std::string& path);

}  // namespace everysheet::excel
