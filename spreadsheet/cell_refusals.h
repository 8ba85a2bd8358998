// What the spreadsheet application will not let one change in a cell, said the same way by
// every engine. |sheet| is the worksheet's name as its tab shows it, |cell| the cell's name
// ("B7"), |range| a range's name ("A1:A3").
#pragma once

#include <string>

namespace everysheet {

// "工作表 '<sheet>' 的单元格 <cell>": how every message names a cell.
std::string CellLabel(const std::string& sheet, const std::string& cell);

// A cell inside a multi-cell array formula.
std::string ArrayFormulaPartMessage(const std::string& sheet, const std::string& cell,
                                    const std::string& range);
// A cell inside a data table (what-if analysis).
std::string DataTablePartMessage(const std::string& sheet, const std::string& cell,
                                 const std::string& range);
// A locked cell of a protected worksheet.
std::string LockedCellMessage(const std::string& sheet, const std::string& cell);
// A cell of a table's header row.
std::string TableHeaderMessage(const std::string& sheet, const std::string& cell,
                               const std::string& table);
// A cell of a pivot table: its body, its labels or its page fields (the filters above it).
std::string PivotTableMessage(const std::string& sheet, const std::string& cell,
                              const std::string& pivot_table);

}  // namespace everysheet
