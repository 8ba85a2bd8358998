// How the values LibreOffice reports for a cell become CellValue. Kept free of UNO so that the
// mapping can be tested without a running office.
#pragma once

#include <cstdint>
#include <string>

#include "spreadsheet/cell_value.h"

namespace everysheet {

// LibreOffice keeps a date as the days since the document's null date, normally 1899-12-30
// (1904-01-01 for workbooks of the 1904 date system). It reads the serials of an Excel workbook
// as they were written, so the serial of the 1900 system that CellValue uses is that number
// plus the null date's days after 1899-12-30: 1 stays 1900-01-01 and 60 the phantom
// 1900-02-29, as the spreadsheet application shows them. |null_date_days| is that count.
double ExcelSerialFromLibreOffice(double serial, int64_t null_date_days);

// The value of a cell that holds a number (or a formula with a number result), by the type of
// its number format: a com::sun::star::util::NumberFormat bit set (DATE, TIME and DATETIME give a
// date, LOGICAL a boolean). LibreOffice has no boolean cells: it reads the booleans of Excel
// workbooks as the formulas =TRUE() and =FALSE() under a general format, so |formula| (the
// cell's formula, empty for a plain number) and |display| (the text LibreOffice shows for it)
// tell those apart as well: a formula result 1 or 0 shown as "TRUE" or "FALSE" is a boolean.
CellValue NumberCellValue(double value, int32_t format_type, int64_t null_date_days,
                          const std::string& formula, const std::string& display);

// The spreadsheet form of a LibreOffice formula error code: "#N/A", "#DIV/0!", "#VALUE!",
// "#REF!", "#NAME?", "#NUM!", "#NULL!"; other codes as "Err:<code>", the way LibreOffice shows
// them.
std::string FormulaErrorText(int32_t code);

}  // namespace everysheet
