// A1-style cell references and ranges as SpreadsheetML writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "spreadsheet/column_letters.h"

namespace everysheet::xlsx {

// Column names come from everysheet::ColumnLetters.
inline constexpr int32_t kMaxRow = 1048576;
inline constexpr int32_t kMaxColumn = 16384;  // XFD

struct CellPosition {
  int32_t row = 0;
  int32_t column = 0;
  friend auto operator<=>(const CellPosition&, const CellPosition&) = default;
};

struct CellRange {
  CellPosition first;
  CellPosition last;
  bool Contains(CellPosition p) const {
    return p.row >= first.row && p.row <= last.row && p.column >= first.column &&
           p.column <= last.column;
  }
  bool IsSingleCell() const { return first == last; }
};

// "AB12" (no '$', upper or lower case letters) or nullopt.
std::optional<CellPosition> ParseCellReference(std::string_view text);
// "A1:B3" or a single cell "A1" (as <dimension> may hold it), '$' allowed, or nullopt.
std::optional<CellRange> ParseCellRange(std::string_view text);

std::string CellReference(CellPosition p);
std::string RangeReference(const CellRange& range);

}  // namespace everysheet::xlsx
