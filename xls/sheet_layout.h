// The records of one worksheet substream of a BIFF8 Workbook stream, and what they say about
// its cells beyond their values: where a cell's value lies, its cell format, the cells that can
// only change together (multi-cell array formulas, data tables, pivot tables) and whether the
// worksheet is protected.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xls/biff_record.h"

namespace everysheet::xls {

// A rectangle of cells, from 0 as the records count, its last row and column included.
struct CellArea {
  uint16_t first_row = 0, last_row = 0;
  uint16_t first_column = 0, last_column = 0;
  bool Holds(uint16_t row, uint16_t column) const {
    return first_row <= row && row <= last_row && first_column <= column && column <= last_column;
  }
};

// A multi-cell array formula or a data table: cells that can only change together.
struct FormulaBlock {
  CellArea area;
  bool data_table = false;
};

// A pivot table (SXVIEW): its body with its labels, and the page fields above it.
struct PivotArea {
  std::string name;
  std::vector<CellArea> areas;
};

struct SheetLayout {
  // The worksheet's own records, from its BOF to its EOF (those of embedded charts left out).
  std::vector<Record> records;
  bool is_protected = false;
  std::vector<FormulaBlock> blocks;
  std::vector<PivotArea> pivot_tables;

  // Reads the worksheet substream |sheet| (its bytes from its BOF on), which must outlive the
  // layout; the records' offsets count from its start.
  static SheetLayout Read(std::string_view sheet);

  // The record that holds the value of the cell at |row|, |column| (from 0), if any.
  std::optional<size_t> Find(uint16_t row, uint16_t column) const;
  std::optional<FormulaBlock> BlockAt(uint16_t row, uint16_t column) const;
  const PivotArea* PivotTableAt(uint16_t row, uint16_t column) const;
  // The cell format (XF index) of that cell, or the one a new cell there gets: its row's, its
  // column's, else the default cell format.
  uint16_t FormatFor(uint16_t row, uint16_t column) const;
};

// The first row, first column and last column of a cell record (MULRK and MULBLANK hold several
// cells of a row); zeros where the record is too short to say.
uint16_t RowOf(const Record& r);
uint16_t ColumnOf(const Record& r);
uint16_t LastColumnOf(const Record& r);

}  // namespace everysheet::xls
