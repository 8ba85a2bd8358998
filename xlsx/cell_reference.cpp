#include "xlsx/cell_reference.h"

#include "util/text.h"

namespace everysheet::xlsx {

std::optional<CellPosition> ParseCellReference(std::string_view text) {
  size_t i = 0;
  int64_t column = 0;
  while (i < text.size() && i < 3 &&
         ((text[i] >= 'A' && text[i] <= 'Z') || (text[i] >= 'a' && text[i] <= 'z'))) {
    column = column * 26 + (AsciiLower(text[i]) - 'a' + 1);
    ++i;
  }
  if (i == 0 || i == text.size()) return std::nullopt;
  int64_t row = 0;
  const size_t digits = i;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9' || i - digits >= 8) return std::nullopt;
    row = row * 10 + (text[i] - '0');
  }
  if (row < 1 || row > kMaxRow || column > kMaxColumn) return std::nullopt;
  return CellPosition{static_cast<int32_t>(row), static_cast<int32_t>(column)};
}

std::optional<CellRange> ParseCellRange(std::string_view text) {
  std::string plain;
  for (char c : text) {
    if (c != '$') plain += c;
  }
  const size_t colon = plain.find(':');
  if (colon == std::string::npos) {
    const auto cell = ParseCellReference(plain);
    if (!cell) return std::nullopt;
    return CellRange{*cell, *cell};
  }
  const auto first = ParseCellReference(std::string_view(plain).substr(0, colon));
  const auto last = ParseCellReference(std::string_view(plain).substr(colon + 1));
  if (!first || !last) return std::nullopt;
  return CellRange{{std::min(first->row, last->row), std::min(first->column, last->column)},
                   {std::max(first->row, last->row), std::max(first->column, last->column)}};
}

std::string CellReference(CellPosition p) {
  return ColumnLetters(p.column) + std::to_string(p.row);
}

std::string RangeReference(const CellRange& range) {
  if (range.IsSingleCell()) return CellReference(range.first);
  return CellReference(range.first) + ":" + CellReference(range.last);
}

}  // namespace everysheet::xlsx
