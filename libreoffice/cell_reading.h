// How the values LibreOffice reports for a cell become CellValue. Kept free of UNO so that the
// mapping can be tested without a running office.
#pragma once

#include <cstdint>
#include <string>

#include "spreadsheet/cell_value.h"

namespace everysheet {

// The serial day numbers LibreOffice reports count from the document's null date, normally
// 1899-12-30 (1904-01-01 for workbooks in the 1904 date system). Returns the day number of the
// 1900 date system that CellValue uses: the same number from 1900-03-01 on; one less for
// 1899-12-31 to 1900-02-28, because the 1900 system counts the nonexistent 1900-02-29 as day 60;
// times of day alone (0 to 1) stay as they are. |null_date_days| is the document's null date in
// days after 1899-12-30.
double ExcelSerialFromLibreOffice(double serial, int64_t null_date_days);

// Days from 1899-12-30 to the given date of the proleptic Gregorian calendar.
int64_t DaysSince18991230(int32_t year, int32_t month, int32_t day);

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
