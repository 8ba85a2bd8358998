// The cell table of a worksheet as BIFF8 lays it out: after DIMENSIONS, blocks of rows, each its
// ROW records, then its cells in row and column order, then a DBCELL that says where the
// block's first ROW and each row's first cell lie. A cell's record is followed by what belongs
// to it: a formula's STRING, SHRFMLA, ARRAY or TABLE, and the CONTINUE records that carry them
// on. The worksheet's INDEX lists where each DBCELL lies in the Workbook stream.
//
// The table is read from the worksheet's records, changed here (cells replaced or added, rows
// added or widened), and written out again: every record it holds is either one of the
// worksheet's, kept where its bytes lie, or one made anew.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xls/biff_record.h"

namespace everysheet::xls {

// A record of the table: one the worksheet holds (its bytes there, header included, and where
// they lie) or one made anew.
struct TableRecord {
  std::string_view old;
  uint32_t offset = 0;
  std::string made;

  static TableRecord Of(const Record& r);
  static TableRecord Made(uint16_t type, std::string_view data);
  bool is_old() const { return made.empty(); }
  std::string_view bytes() const { return is_old() ? old : std::string_view(made); }
  uint32_t size() const { return static_cast<uint32_t>(bytes().size()); }
};

// A ROW record, or a cell: the record first, then what belongs to it.
struct TableEntry {
  uint16_t row = 0;
  uint16_t first_column = 0, last_column = 0;  // a cell's; MULRK and MULBLANK hold several
  std::vector<TableRecord> records;
  uint32_t size() const;
};

struct RowBlock {
  std::vector<TableRecord> lead;  // records before its first ROW that belong to no row or cell
  std::vector<TableEntry> rows;   // ROW records, in row order
  std::vector<TableEntry> cells;  // in row and column order
  std::optional<TableRecord> dbcell;
  bool changed = false;  // its DBCELL is made anew
};

struct CellTable {
  // Where the table's records lie in the worksheet: it starts at |begin| (after DIMENSIONS,
  // when it has no records) and ends before |end|.
  uint32_t begin = 0, end = 0;
  std::vector<RowBlock> blocks;
  bool has_dbcells = false;

  // Reads the table from |records| (a worksheet's, from its BOF to its EOF). Throws DamagedData
  // naming the row or the cell when rows or cells are out of order or twice there.
  static CellTable Read(const std::vector<Record>& records);
  // Only the checks of Read, without a table to hold.
  static void Check(const std::vector<Record>& records);
};

// The DBCELL of |block| (which has rows) as its records lie, one after the other: where its
// first ROW lies from the DBCELL, and where each row's first cell lies from the one before it.
std::string DbCellFor(const RowBlock& block);

// The BIFF8 ROW record of a row a write adds: its cells from |first| to before |end|, at the
// default height, with the default format.
std::string NewRowRecord(uint16_t row, uint16_t first, uint16_t end);

}  // namespace everysheet::xls
