// A worksheet with cells written as shared strings. The edit works on the worksheet's cell
// table (xls/cell_table.h) and keeps every record it does not concern byte for byte and in its
// place; what moves is kept right: ROW, DIMENSIONS, INDEX (its stream positions) and the DBCELL
// of each block of rows that changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "xls/cell_table.h"
#include "xls/sheet_layout.h"

namespace everysheet::xls {

struct SheetWrite {
  uint16_t row = 0;
  uint16_t column = 0;
  uint32_t sst_index = 0;
};

// The new worksheet substream: runs of the old one, copied, and bytes made anew.
struct SheetRewrite {
  struct Piece {
    uint32_t from = 0, length = 0;  // of the old substream, when |bytes| is empty
    std::string bytes;
  };
  std::vector<Piece> pieces;
  // The piece that is the INDEX record, if any: the DBCELL positions it holds (and where
  // DEFCOLWIDTH lies, when it said so before) count from the worksheet's BOF.
  std::optional<size_t> index;
  bool index_holds_def_col_width = false;
  uint64_t size() const;
  // The INDEX record for the worksheet starting at stream position |bof|.
  std::string IndexAt(uint32_t bof) const;
};

// The worksheet |layout| and its cell table |table|, read from the substream that started at
// stream position |old_bof|, with |writes| (their cells distinct) made. Refusals are the
// caller's; this only edits.
SheetRewrite PatchSheet(const SheetLayout& layout, CellTable&& table,
                        const std::vector<SheetWrite>& writes, uint32_t old_bof);

// The INDEX record |index| (header included) of a substream copied unchanged from |old_bof|
// (|length| bytes) to |old_bof| + |delta|: moves the stream positions it holds by |delta|.
void ShiftIndexPointers(std::string& index, uint32_t old_bof, uint32_t length, int64_t delta);

}  // namespace everysheet::xls
