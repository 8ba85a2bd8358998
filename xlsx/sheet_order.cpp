#include "xlsx/sheet_order.h"

#include <charconv>
#include <string>

#include "xlsx/cell_reference.h"

namespace everysheet::xlsx {

std::string RowOrderDamage(int64_t row, int64_t after) {
  return row == after
             ? "第 " + std::to_string(row) + " 行出现了两次"
             : "第 " + std::to_string(row) + " 行排在第 " + std::to_string(after) + " 行之后";
}

int64_t SheetOrder::Row(std::optional<std::string_view> r) {
  row_has_r_ = r.has_value();
  column_ = 0;
  if (!r) return ++row_;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(r->data(), r->data() + r->size(), value);
  if (error != std::errc() || end != r->data() + r->size() || value < 1 || value > kMaxRow) {
    throw SheetDamage("行号 '" + std::string(*r) + "' 不在 1 到 " + std::to_string(kMaxRow) +
                      " 之间");
  }
  if (value <= row_) throw SheetDamage(RowOrderDamage(value, row_));
  return row_ = value;
}

int32_t SheetOrder::Cell(std::optional<std::string_view> r) {
  if (!r) return ++column_;
  const std::optional<CellPosition> position = ParseCellReference(*r);
  if (!position) throw SheetDamage("单元格引用 '" + std::string(*r) + "' 无效");
  return CellAt(*position, *r);
}

int32_t SheetOrder::CellAt(CellPosition position, std::string_view r) {
  if (row_has_r_ && position.row != row_) {
    throw SheetDamage("单元格 " + std::string(r) + " 写在了第 " + std::to_string(row_) + " 行中");
  }
  if (position.column <= column_) {
    const CellPosition here{static_cast<int32_t>(row_), position.column};
    throw SheetDamage(position.column == column_
                          ? "单元格 " + CellReference(here) + " 出现了两次"
                          : "单元格 " + CellReference(here) + " 排在 " +
                                CellReference({here.row, column_}) + " 之后");
  }
  return column_ = position.column;
}

}  // namespace everysheet::xlsx
