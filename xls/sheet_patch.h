// One worksheet substream of a BIFF8 Workbook stream: where its cells lie, what forbids writing
// one, and the worksheet with cells written as shared strings. The edit keeps every record it
// does not concern byte for byte and in its place; what moves is kept right: ROW, DIMENSIONS,
// INDEX (its stream positions) and the DBCELL of each block of rows that changed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xls/biff_record.h"

namespace everysheet::xls {

// A multi-cell array formula or a data table: cells that can only change together.
struct FormulaBlock {
  uint16_t first_row = 0, last_row = 0;
  uint16_t first_column = 0, last_column = 0;
  bool data_table = false;
};

struct SheetLayout {
  uint32_t bof = 0;
  uint32_t end = 0;
  // The worksheet's own records, from its BOF to its EOF (those of embedded charts left out).
  std::vector<Record> records;
  bool is_protected = false;
  std::vector<FormulaBlock> blocks;

  // Reads the substream [bof, end) of |stream|, which must outlive the layout.
  static SheetLayout Read(std::string_view stream, uint32_t bof, uint32_t end);

  // The record that holds the value of the cell at |row|, |column| (from 0), if any.
  std::optional<size_t> Find(uint16_t row, uint16_t column) const;
  std::optional<FormulaBlock> BlockAt(uint16_t row, uint16_t column) const;
  // The cell format (XF index) of that cell, or the one a new cell there gets: its row's, its
  // column's, else the default cell format.
  uint16_t FormatFor(uint16_t row, uint16_t column) const;
};

struct SheetWrite {
  uint16_t row = 0;
  uint16_t column = 0;
  uint32_t sst_index = 0;
};

// The edits of one worksheet, made by PatchSheet and applied by WritePatchedSheet.
struct SheetPatch {
  struct Insert {
    uint32_t offset = 0;  // before the old record at this offset (or the substream's end)
    int kind = 0;         // among inserts at one offset, lower kinds first
    uint32_t key = 0;     // then by key
    std::string bytes;
    uint32_t dbcell_size = 0;  // a new block of rows: the size of its DBCELL, the last record
  };
  std::map<uint32_t, std::string> replaced;  // old record offset → its new records (or none)
  std::vector<Insert> inserts;
  std::vector<uint32_t> dirty_dbcells;  // old offsets of DBCELLs to compute anew
  std::optional<uint32_t> index;        // old offset of the INDEX record
  uint32_t index_rows_first = 0, index_rows_end = 0;
};

// Plans the writes |writes| (their cells distinct) on the worksheet |layout| of |stream|.
// Refusals are the caller's; this only edits.
SheetPatch PatchSheet(std::string_view stream, const SheetLayout& layout,
                      const std::vector<SheetWrite>& writes);

// Appends the worksheet substream |sheet| (its bytes from its BOF to its EOF, which |patch|'s
// offsets count from) with |patch| applied to |out|, with INDEX and the DBCELLs of changed
// blocks computed for where the records now lie. INDEX holds stream positions: the substream
// lay at |old_bof| of the old stream and starts at |new_bof| of the new one, where |out|'s
// bytes from its size on go.
void WritePatchedSheet(std::string_view sheet, const SheetPatch& patch, uint32_t old_bof,
                       uint32_t new_bof, std::string& out);

// The INDEX record |index| (header included) of a substream copied unchanged from |old_bof|
// (|length| bytes) to |old_bof| + |delta|: moves the stream positions it holds by |delta|.
void ShiftIndexPointers(std::string& index, uint32_t old_bof, uint32_t length, int64_t delta);

}  // namespace everysheet::xls
