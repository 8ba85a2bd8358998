#include "spreadsheet/cell_refusals.h"

namespace everysheet {

std::string CellLabel(const std::string& sheet, const std::string& cell) {
  return "工作表 '" + sheet + "' 的单元格 " + cell;
}

std::string ArrayFormulaPartMessage(const std::string& sheet, const std::string& cell,
                                    const std::string& range) {
  return CellLabel(sheet, cell) + " 属于数组公式 " + range + "，不能单独更改数组的某一部分";
}

std::string DataTablePartMessage(const std::string& sheet, const std::string& cell,
                                 const std::string& range) {
  return CellLabel(sheet, cell) + " 属于模拟运算表 " + range + "，不能单独更改模拟运算表的某一部分";
}

std::string LockedCellMessage(const std::string& sheet, const std::string& cell) {
  return CellLabel(sheet, cell) + " 已锁定，而工作表受保护；请先在 Excel 中撤销工作表保护";
}

std::string TableHeaderMessage(const std::string& sheet, const std::string& cell,
                               const std::string& table) {
  return CellLabel(sheet, cell) + " 是表格 '" + table + "' 的标题行，不能改写";
}

std::string PivotTableMessage(const std::string& sheet, const std::string& cell,
                              const std::string& pivot_table) {
  return CellLabel(sheet, cell) + " 属于数据透视表 '" + pivot_table +
         "'，不能更改数据透视表的这一部分";
}

}  // namespace everysheet
