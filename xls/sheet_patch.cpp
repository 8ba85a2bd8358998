/*
 * Turns a list of cell writes into edits of a worksheet's records, then writes the edited
 * worksheet. SheetLayout::Read lists the records, PatchSheet maps the writes to replacements and
 * insertions keyed by old record offsets, and WritePatchedSheet merges those with the old bytes.
 * Positions stored in DBCELL and INDEX depend on the final sizes, so PatchSheet only reserves
 * space for them and WritePatchedSheet fills it in after the merge. The layout given to PatchSheet
 * must use offsets that count from the start of the bytes later handed to WritePatchedSheet.
 */
#include "xls/sheet_patch.h"

#include <algorithm>
#include <set>

#include "native/little_endian.h"
#include "xls/format_error.h"

namespace everysheet::xls {
namespace {

constexpr uint16_t kDefaultXf = 15;
constexpr size_t kRowsPerBlock = 32;
constexpr uint8_t kPtgExp = 0x01;

// A record too short to hold a row reads as row 0, so callers that need a real row check the type
// and size first.
uint16_t RowOf(const Record& r) { return r.data.size() >= 2 ? Get16(r.data.data()) : 0; }
uint16_t ColumnOf(const Record& r) { return r.data.size() >= 4 ? Get16(r.data.data() + 2) : 0; }
// MULRK and MULBLANK cover a run of columns and keep the last one in their final two bytes; other
// cell records cover a single column.
uint16_t LastColumnOf(const Record& r) {
  if ((r.type == record::kMulRk || r.type == record::kMulBlank) && r.data.size() >= 6) {
    return Get16(r.data.data() + r.data.size() - 2);
  }
  return ColumnOf(r);
}
// Orders cells by row, then by column: row 2, column 3 gives 0x00020003, which sorts before any
// cell of row 3.
uint32_t Key(uint16_t row, uint16_t column) { return (static_cast<uint32_t>(row) << 16) | column; }

// The length field has 16 bits, so |data| has to fit in one record; nothing here splits it into
// CONTINUE records.
std::string RecordBytes(uint16_t type, std::string_view data) {
  std::string out;
  Append16(out, type);
  Append16(out, static_cast<uint32_t>(data.size()));
  out += data;
  return out;
}

std::string LabelSst(uint16_t row, uint16_t column, uint16_t xf, uint32_t sst) {
  std::string d;
  Append16(d, row);
  Append16(d, column);
  Append16(d, xf);
  Append32(d, sst);
  return RecordBytes(record::kLabelSst, d);
}

// The ROW record of a row the patch adds: its cells from span.first to before span.second, at
// the default height, with the default format.
std::string NewRowRecord(uint16_t row, std::pair<uint16_t, uint16_t> span) {
  std::string d;
  Append16(d, row);
  Append16(d, span.first);
  Append16(d, span.second);
  Append16(d, 0x00FF);
  Append16(d, 0);
  Append16(d, 0);
  Append16(d, 0x0100);
  Append16(d, kDefaultXf);
  return RecordBytes(record::kRow, d);
}

// Whether a FORMULA record's formula is a PtgExp, and the cell it names.
std::optional<std::pair<uint16_t, uint16_t>> ExpTarget(const Record& r) {
  if (r.type != record::kFormula || r.data.size() < 27) return std::nullopt;
  // The formula's length is at 20 and its tokens start at 22. A PtgExp is 5 bytes long: the token,
  // then the row and the column as 16-bit numbers, hence the minimum of 27 bytes above.
  if (Get16(r.data.data() + 20) != 5 || static_cast<uint8_t>(r.data[22]) != kPtgExp) {
    return std::nullopt;
  }
  return std::make_pair(Get16(r.data.data() + 23), Get16(r.data.data() + 25));
}

// The records that may follow a FORMULA and belong to it. They must stay right behind their
// formula, or go when it is overwritten.
bool IsAttached(uint16_t type) {
  return type == record::kString || type == record::kShrFmla || type == record::kArray ||
         type == record::kTable;
}

}  // namespace

// Collects the records of the substream that starts at |bof|. Offsets count from the start of
// |stream|, not from |bof|, because the view is cut only at its end.
SheetLayout SheetLayout::Read(std::string_view stream, uint32_t bof, uint32_t end) {
  SheetLayout layout;
  layout.bof = bof;
  layout.end = end;
  RecordReader reader(stream.substr(0, end), bof);
  Record r;
  int depth = 0;
  layout.records.reserve((end - std::min(bof, end)) / 16);
  while (reader.Next(r)) {
    if (r.type == record::kBof) ++depth;
    // Substreams nested in the worksheet, such as embedded charts, raise the depth to 2 and stay
    // out of the list. The worksheet's own BOF and EOF are in it, as the EOF is added before the
    // depth drops to 0.
    if (depth == 1) layout.records.push_back(r);
    if (r.type == record::kEof && --depth == 0) break;
    if (depth != 1) continue;
    const char* d = r.data.data();
    if (r.type == record::kProtect && r.data.size() >= 2) layout.is_protected = Get16(d) != 0;
    if ((r.type == record::kArray || r.type == record::kTable) && r.data.size() >= 6) {
      FormulaBlock block{Get16(d), Get16(d + 2), static_cast<uint8_t>(d[4]),
                         static_cast<uint8_t>(d[5]), r.type == record::kTable};
      // An array formula in one cell is not listed as a block: PatchSheet can overwrite such a
      // cell by dropping its ARRAY record. A data table is listed whatever its size.
      if (block.data_table || block.first_row != block.last_row ||
          block.first_column != block.last_column) {
        layout.blocks.push_back(block);
      }
    }
  }
  return layout;
}

// Scans from the start and returns an index into |records|, not an offset. For a MULRK or MULBLANK
// the cell may lie anywhere in the record's run of columns, so the caller must still work out its
// place.
std::optional<size_t> SheetLayout::Find(uint16_t row, uint16_t column) const {
  for (size_t i = 0; i < records.size(); ++i) {
    const Record& r = records[i];
    if (!IsCellRecord(r.type) || r.data.size() < 6 || RowOf(r) != row) continue;
    if (ColumnOf(r) <= column && column <= LastColumnOf(r)) return i;
  }
  return std::nullopt;
}

std::optional<FormulaBlock> SheetLayout::BlockAt(uint16_t row, uint16_t column) const {
  for (const FormulaBlock& b : blocks) {
    if (b.first_row <= row && row <= b.last_row && b.first_column <= column &&
        column <= b.last_column) {
      return b;
    }
  }
  return std::nullopt;
}

// Looks for a format in order of precedence: the cell's own record, the row's format if the row
// declares one, the column's, and last the default. A new cell thus takes the look its empty place
// already had.
uint16_t SheetLayout::FormatFor(uint16_t row, uint16_t column) const {
  if (const auto at = Find(row, column)) {
    const Record& r = records[*at];
    if (r.type == record::kMulRk) {
      // The entries are 6 bytes each and start with the format, after 4 bytes of row and first
      // column. In a record that starts at column 2, column 4 has k = 2 and its format is at 16.
      const size_t k = column - ColumnOf(r);
      if (r.data.size() >= 4 + 6 * (k + 1)) return Get16(r.data.data() + 4 + 6 * k);
    } else if (r.type == record::kMulBlank) {
      const size_t k = column - ColumnOf(r);
      if (r.data.size() >= 4 + 2 * (k + 1)) return Get16(r.data.data() + 4 + 2 * k);
    }
    return Get16(r.data.data() + 4);
  }
  for (const Record& r : records) {
    // The row's format counts only when the 0x80 bit is set; its number is the low 12 bits of the
    // last field.
    if (r.type == record::kRow && r.data.size() >= 16 && RowOf(r) == row &&
        (Get16(r.data.data() + 12) & 0x80) != 0) {
      return Get16(r.data.data() + 14) & 0x0FFF;
    }
  }
  for (const Record& r : records) {
    if (r.type == record::kColInfo && r.data.size() >= 8 && Get16(r.data.data()) <= column &&
        column <= Get16(r.data.data() + 2)) {
      return Get16(r.data.data() + 6);
    }
  }
  return kDefaultXf;
}

SheetPatch PatchSheet(std::string_view, const SheetLayout& layout,
                      const std::vector<SheetWrite>& writes) {
  SheetPatch patch;
  const std::vector<Record>& records = layout.records;
  // Cells that this same call overwrites; they must not be chosen below as members or host of a
  // shared formula.
  std::set<uint32_t> written;
  for (const SheetWrite& w : writes) written.insert(Key(w.row, w.column));

  // The parts of the cell table: ROW records, blocks of rows ending in a DBCELL.
  std::vector<std::pair<uint16_t, size_t>> row_records;  // by row, the first ROW of each
  struct Block {
    size_t first = 0;   // first record index after the previous DBCELL
    size_t dbcell = 0;  // record index of the DBCELL
    std::vector<uint16_t> rows;
  };
  std::vector<Block> blocks;
  std::optional<size_t> dimensions, index, last_table_record;
  size_t block_start = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const Record& r = records[i];
    if (r.type == record::kRow) row_records.emplace_back(RowOf(r), i);
    if (r.type == record::kDimensions) dimensions = i;
    if (r.type == record::kIndex && r.data.size() >= 16) index = i;
    // A CONTINUE record counts as part of the cell table only directly behind another record of
    // the table. One that carries on something else further down must not move the table's end.
    if (r.type == record::kRow || IsCellRecord(r.type) || IsAttached(r.type) ||
        r.type == record::kDbCell || (r.type == record::kContinue && last_table_record == i - 1)) {
      last_table_record = i;
    }
    if (r.type == record::kDbCell) {
      Block b{block_start, i, {}};
      for (size_t k = block_start; k < i; ++k) {
        if (records[k].type == record::kRow) b.rows.push_back(RowOf(records[k]));
      }
      // A block without ROW records is dropped, so code below may use rows.front() and rows.back()
      // without a check.
      if (!b.rows.empty()) blocks.push_back(std::move(b));
      block_start = i + 1;
    }
    // Records up to DIMENSIONS come before the cell table and must not count as part of its first
    // block.
    if (r.type == record::kDimensions) block_start = i + 1;
  }
  const auto by_row = [](const std::pair<uint16_t, size_t>& a,
                         const std::pair<uint16_t, size_t>& b) { return a.first < b.first; };
  if (!std::is_sorted(row_records.begin(), row_records.end(), by_row)) {
    // The sort is stable so that, when a row has several ROW records, the erase below keeps the
    // one that comes first in the file.
    std::stable_sort(row_records.begin(), row_records.end(), by_row);
  }
  row_records.erase(std::unique(row_records.begin(), row_records.end(),
                                [](const auto& a, const auto& b) { return a.first == b.first; }),
                    row_records.end());
  const auto find_row = [&](uint16_t row) {
    const auto it = std::lower_bound(row_records.begin(), row_records.end(),
                                     std::make_pair(row, size_t{0}), by_row);
    return it != row_records.end() && it->first == row ? it : row_records.end();
  };
  auto block_of_record = [&](size_t i) -> std::optional<size_t> {
    for (size_t b = 0; b < blocks.size(); ++b) {
      if (blocks[b].first <= i && i <= blocks[b].dbcell) return b;
    }
    return std::nullopt;
  };

  // Replacements are keyed by the old offset, and a later one for the same record wins. An edit
  // that builds on an earlier one must therefore start from current(), which returns the pending
  // bytes if there are any.
  auto replace = [&](size_t i, std::string bytes) { patch.replaced[records[i].offset] = bytes; };
  auto current = [&](size_t i) -> std::string {
    const auto it = patch.replaced.find(records[i].offset);
    if (it != patch.replaced.end()) return it->second;
    // The 4-byte header lies directly before the data in the stream, so stepping back 4 bytes
    // gives the whole record.
    return std::string(records[i].data.data() - 4, records[i].data.size() + 4);
  };
  std::set<size_t> dirty_blocks;
  std::map<size_t, size_t> rows_added;  // block → rows joined
  struct NewBlock {
    uint32_t offset = 0;
    std::map<uint16_t, std::pair<uint16_t, uint16_t>> rows;  // row → columns first, end
    std::map<uint32_t, std::string> cells;
  };
  std::map<uint32_t, NewBlock> new_blocks;                     // by offset
  std::map<uint16_t, std::pair<uint16_t, uint16_t>> new_rows;  // rows joining old blocks
  std::map<uint16_t, uint32_t> new_row_offsets;
  uint32_t dims_first_row = 0, dims_end_row = 0;
  uint16_t dims_first_col = 0, dims_end_col = 0;
  bool dims_empty = true;
  if (dimensions && records[*dimensions].data.size() >= 12) {
    const char* d = records[*dimensions].data.data();
    dims_first_row = Get32(d), dims_end_row = Get32(d + 4);
    dims_first_col = Get16(d + 8), dims_end_col = Get16(d + 10);
    // An end of 0 means that the worksheet has no cells. The first new cell then sets the range
    // outright; a plain minimum would wrongly keep row 0 and column 0 in it.
    dims_empty = dims_end_row == 0 || dims_end_col == 0;
  }
  if (index) {
    patch.index = records[*index].offset;
    patch.index_rows_first = Get32(records[*index].data.data() + 4);
    patch.index_rows_end = Get32(records[*index].data.data() + 8);
  }
  bool index_rows_empty = patch.index_rows_end == 0;

  std::map<size_t, std::vector<const SheetWrite*>> in_record;
  for (const SheetWrite& w : writes) {
    const std::optional<size_t> found = layout.Find(w.row, w.column);
    const uint16_t xf = layout.FormatFor(w.row, w.column);
    if (found) {
      // Writes are gathered by record, because one MULRK or MULBLANK can hold several written
      // cells and has to be split once for all of them.
      in_record[*found].push_back(&w);
      if (const auto b = block_of_record(*found)) dirty_blocks.insert(*b);
      continue;
    }
    // A cell the worksheet does not have yet.
    std::string cell = LabelSst(w.row, w.column, xf, w.sst_index);
    if (dims_empty) {
      dims_first_row = w.row, dims_end_row = w.row + 1u;
      dims_first_col = w.column, dims_end_col = static_cast<uint16_t>(w.column + 1);
      dims_empty = false;
    } else {
      dims_first_row = std::min<uint32_t>(dims_first_row, w.row);
      // The ends are exclusive: with rows 2 to 5 in use the end is 6, and a write to row 9 makes
      // it 10.
      dims_end_row = std::max<uint32_t>(dims_end_row, w.row + 1u);
      dims_first_col = std::min<uint16_t>(dims_first_col, w.column);
      dims_end_col = std::max<uint16_t>(dims_end_col, static_cast<uint16_t>(w.column + 1));
    }
    if (index_rows_empty) {
      patch.index_rows_first = w.row, patch.index_rows_end = w.row + 1u;
      index_rows_empty = false;
    } else {
      patch.index_rows_first = std::min<uint32_t>(patch.index_rows_first, w.row);
      patch.index_rows_end = std::max<uint32_t>(patch.index_rows_end, w.row + 1u);
    }
    const uint32_t key = Key(w.row, w.column);
    // Where the row's cells go: before the first later cell of its block, else at the end of
    // the block (before its DBCELL) or of the cell table.
    auto cell_offset = [&](std::optional<size_t> block) -> uint32_t {
      const size_t from = block ? blocks[*block].first : 0;
      const size_t to = block ? blocks[*block].dbcell : records.size();
      for (size_t i = from; i < to; ++i) {
        if (IsCellRecord(records[i].type) && Key(RowOf(records[i]), ColumnOf(records[i])) > key) {
          return records[i].offset;
        }
      }
      if (block) return records[blocks[*block].dbcell].offset;
      if (last_table_record) return records[*last_table_record].end();
      // With no cell table at all, the cells go right after DIMENSIONS, or after the first record
      // if there is none.
      return records[dimensions.value_or(0)].end();
    };
    if (const auto row = find_row(w.row); row != row_records.end()) {
      const size_t i = row->second;
      std::string bytes = current(i);
      if (bytes.size() >= 10) {
        char* d = bytes.data() + 4;
        const uint16_t first = Get16(d + 2), end = Get16(d + 4);
        // Equal bounds mark a row without cells, so the span is set and not widened. Otherwise a
        // span of columns 2 to 4 (end 4) becomes 2 to 7 after a write to column 6.
        if (first == end) {
          Put16(d + 2, w.column), Put16(d + 4, w.column + 1u);
        } else {
          Put16(d + 2, std::min<uint16_t>(first, w.column));
          Put16(d + 4, std::max<uint16_t>(end, static_cast<uint16_t>(w.column + 1)));
        }
        replace(i, bytes);
      }
      const std::optional<size_t> b = block_of_record(i);
      if (b) dirty_blocks.insert(*b);
      patch.inserts.push_back({cell_offset(b), 3, key, std::move(cell), 0});
      continue;
    }
    // A new row: into the block of rows it belongs to, else in a block of its own.
    std::optional<size_t> join;
    for (size_t b = 0; b < blocks.size() && !join; ++b) {
      const std::vector<uint16_t>& rows = blocks[b].rows;
      // A row joins a block that starts in the same group of 32 rows and still has room: row 40
      // belongs to rows 32 to 63, since 40 >> 5 is 1. A row that lies between a block's first and
      // last rows joins it even when it is full, as rows must stay in order.
      if (rows.size() + rows_added[b] < kRowsPerBlock && (rows.front() >> 5) == (w.row >> 5)) {
        join = b;
      } else if (rows.front() < w.row && w.row < rows.back()) {
        join = b;
      }
    }
    // A worksheet that has no usable blocks gets the row without one, unless it has an INDEX and
    // no ROW records; then the row starts the first block.
    if (join || (blocks.empty() && !row_records.empty()) || (blocks.empty() && !index)) {
      if (new_rows.count(w.row) == 0) {
        uint32_t row_offset = 0;
        bool placed = false;
        // The rows are sorted, so the ROW record goes before the first later row of the block, or
        // behind the block's last ROW.
        for (const auto& [number, i] : row_records) {
          if (join && block_of_record(i) != join) continue;
          if (number > w.row) {
            row_offset = records[i].offset;
            placed = true;
            break;
          }
          row_offset = records[i].end();
          placed = true;
        }
        // Here the ROW record and its cell may share an offset. The insert kinds settle the order:
        // 2 for the row sorts before 3 for the cell.
        if (!placed) row_offset = cell_offset(join);
        new_rows[w.row] = {w.column, static_cast<uint16_t>(w.column + 1)};
        new_row_offsets[w.row] = row_offset;
        if (join) {
          ++rows_added[*join];
          dirty_blocks.insert(*join);
        }
      } else {
        auto& span = new_rows[w.row];
        span.first = std::min(span.first, w.column);
        span.second = std::max<uint16_t>(span.second, static_cast<uint16_t>(w.column + 1));
      }
      patch.inserts.push_back({cell_offset(join), 3, key, std::move(cell), 0});
      continue;
    }
    uint32_t at = 0;
    bool placed = false;
    // No block can take the row, so it gets a new one before the first block that starts at a
    // later row, or behind the last DBCELL.
    for (const Block& b : blocks) {
      if (b.rows.front() > w.row) {
        // The block's range can begin with records that are not rows, because it starts right
        // after the previous DBCELL or DIMENSIONS. The new block has to go behind those.
        at = records[b.first].offset;
        // The block starts at its first ROW record.
        for (size_t k = b.first; k < b.dbcell; ++k) {
          if (records[k].type == record::kRow) {
            at = records[k].offset;
            break;
          }
        }
        placed = true;
        break;
      }
    }
    if (!placed) {
      at = blocks.empty() ? cell_offset(std::nullopt) : records[blocks.back().dbcell].end();
    }
    // New rows that land at the same offset share one block, so they share one DBCELL and one
    // INDEX entry.
    NewBlock& nb = new_blocks[at];
    nb.offset = at;
    auto& span = nb.rows[w.row];
    // A span just created by the map is 0 to 0, which no real span can be, since its end is at
    // least one past its first column.
    if (span.first == span.second) {
      span = {w.column, static_cast<uint16_t>(w.column + 1)};
    } else {
      span.first = std::min(span.first, w.column);
      span.second = std::max<uint16_t>(span.second, static_cast<uint16_t>(w.column + 1));
    }
    nb.cells[key] = std::move(cell);
  }

  // Cells that exist: each record holding written cells becomes the records that stay.
  for (const auto& [i, targets] : in_record) {
    const Record& r = records[i];
    const char* d = r.data.data();
    const uint16_t row = RowOf(r);
    if (r.type == record::kMulRk || r.type == record::kMulBlank) {
      const bool rk = r.type == record::kMulRk;
      const size_t width = rk ? 6 : 2;
      const uint16_t first = ColumnOf(r), last = LastColumnOf(r);
      // Checked before any value is read, since the loop below trusts the column count: 2 bytes
      // each for row, first and last column, plus one entry per column.
      if (last < first || r.data.size() != 6 + width * (last - first + 1u)) {
        throw FormatError("第 " + std::to_string(row + 1) + " 行的 MULRK/MULBLANK 记录长度不符");
      }
      std::string out;
      uint16_t run_start = first;
      // Cuts the untouched columns between two written ones into a record of their own. A write to
      // column 2 of a MULRK over columns 1 to 5 gives an RK for column 1, a LABELSST for 2 and a
      // MULRK for 3 to 5.
      auto flush = [&](uint16_t end) {  // columns [run_start, end) stay as they are
        if (end <= run_start) return;
        std::string part;
        Append16(part, row);
        Append16(part, run_start);
        const char* values = d + 4 + width * (run_start - first);
        // A single column left over becomes a plain RK or BLANK, whose data is the row, the column
        // and the same entry, without a last column.
        if (end - run_start == 1) {
          if (rk) {
            part.append(values, 6);
            out += RecordBytes(record::kRk, part);
          } else {
            part.append(values, 2);
            out += RecordBytes(record::kBlank, part);
          }
        } else {
          part.append(values, width * (end - run_start));
          Append16(part, end - 1u);
          out += RecordBytes(r.type, part);
        }
      };
      for (uint16_t c = first; c <= last; ++c) {
        const auto target = std::find_if(targets.begin(), targets.end(),
                                         [&](const SheetWrite* w) { return w->column == c; });
        if (target == targets.end()) continue;
        flush(c);
        out += LabelSst(row, c, Get16(d + 4 + width * (c - first)), (*target)->sst_index);
        run_start = static_cast<uint16_t>(c + 1);
      }
      // If the last column was itself written, run_start is already past it and this adds nothing.
      flush(static_cast<uint16_t>(last + 1));
      replace(i, out);
      continue;
    }
    const SheetWrite& w = *targets.front();
    // The new cell keeps the old format number, which single-cell records hold at 4.
    replace(i, LabelSst(row, w.column, Get16(d + 4), w.sst_index));
    if (r.type != record::kFormula) continue;
    // What belonged to the formula: its text result, a single-cell array, a shared formula,
    // each with the CONTINUE records that carry it on.
    const auto continued_end = [&](size_t k) {
      size_t end = k + 1;
      while (end < records.size() && records[end].type == record::kContinue) ++end;
      return end;
    };
    for (size_t k = i + 1; k < records.size() && IsAttached(records[k].type);
         k = continued_end(k)) {
      const Record& next = records[k];
      if (next.type == record::kTable) continue;
      // An empty replacement removes the record from the output. Left in place, these records
      // would follow a LABELSST they do not belong to.
      for (size_t part = k; part < continued_end(k); ++part) replace(part, "");
      if (next.type != record::kShrFmla) continue;
      // The other cells of the shared formula take the next of them as their host.
      std::vector<size_t> members;
      // Members are found by their PtgExp, which still names the overwritten cell as host.
      // Scanning starts behind the host, and cells written in this call are left out, as they lose
      // their formula too.
      for (size_t m = i + 1; m < records.size(); ++m) {
        const auto exp = ExpTarget(records[m]);
        if (exp && exp->first == row && exp->second == w.column &&
            written.count(Key(RowOf(records[m]), ColumnOf(records[m]))) == 0) {
          members.push_back(m);
        }
      }
      // With no cell left to use it, the shared formula simply disappears with its host.
      if (members.empty()) continue;
      const Record& host = records[members.front()];
      for (const size_t m : members) {
        std::string bytes = current(m);
        // The row and column of the PtgExp lie at 23 and 25 in the data, and |bytes| also holds
        // the 4-byte header. The new host points to itself, as the old one did.
        Put16(bytes.data() + 4 + 23, RowOf(host));
        Put16(bytes.data() + 4 + 25, ColumnOf(host));
        replace(m, bytes);
      }
      std::string shared(next.data);
      // The byte at 7 is given the number of cells that still use the formula, held at 255 because
      // it is a single byte.
      if (shared.size() >= 8) shared[7] = static_cast<char>(std::min<size_t>(members.size(), 255));
      std::string moved = RecordBytes(record::kShrFmla, shared);
      for (size_t part = k + 1; part < continued_end(k); ++part) {
        moved += RecordBytes(record::kContinue, records[part].data);
      }
      // Kind 0 puts the shared formula ahead of other inserts at this offset, so it lies right
      // behind its new host and before the host's text result.
      patch.inserts.push_back({host.end(), 0, 0, std::move(moved), 0});
      if (const auto b = block_of_record(members.front())) dirty_blocks.insert(*b);
    }
  }

  // New rows joining blocks, and new blocks.
  for (const auto& [row, span] : new_rows) {
    patch.inserts.push_back({new_row_offsets[row], 2, row, NewRowRecord(row, span), 0});
  }
  // A new block is laid out as its ROW records, then its cells in row and column order, then a
  // zeroed DBCELL. The DBCELL's size is passed along so that WritePatchedSheet can find it by
  // counting back from the end of the insert.
  for (auto& [offset, nb] : new_blocks) {
    std::string bytes;
    for (const auto& [row, span] : nb.rows) {
      bytes += NewRowRecord(row, span);
    }
    for (const auto& [key, cell] : nb.cells) bytes += cell;
    uint32_t dbcell_size = 0;
    if (index || !blocks.empty()) {
      const std::string dbcell =
          RecordBytes(record::kDbCell, std::string(4 + 2 * nb.rows.size(), '\0'));
      dbcell_size = static_cast<uint32_t>(dbcell.size());
      bytes += dbcell;
    }
    patch.inserts.push_back({offset, 1, 0, std::move(bytes), dbcell_size});
  }
  // Any insertion or changed record size inside a block makes its DBCELL offsets stale. The record
  // gets its final size here, 4 bytes plus 2 for each old and added row, and its contents later.
  for (const size_t b : dirty_blocks) {
    const size_t i = blocks[b].dbcell;
    patch.dirty_dbcells.push_back(records[i].offset);
    replace(i, RecordBytes(record::kDbCell,
                           std::string(4 + 2 * (blocks[b].rows.size() + rows_added[b]), '\0')));
  }
  if (dimensions && records[*dimensions].data.size() >= 12) {
    std::string bytes = current(*dimensions);
    Put32(bytes.data() + 4, dims_first_row);
    Put32(bytes.data() + 8, dims_end_row);
    Put16(bytes.data() + 12, dims_first_col);
    Put16(bytes.data() + 14, dims_end_col);
    replace(*dimensions, bytes);
  }
  if (index) {
    const Record& r = records[*index];
    // One 4-byte entry per block follows the first 16 bytes: three old blocks and one new one give
    // 32 bytes of data. The entries stay zero until the DBCELL records have their final places.
    size_t entries = (r.data.size() - 16) / 4;
    entries += new_blocks.size();
    std::string bytes = RecordBytes(record::kIndex, std::string(16 + 4 * entries, '\0'));
    std::copy_n(r.data.data(), std::min<size_t>(r.data.size(), 16), bytes.data() + 4);
    replace(*index, bytes);
  }
  // WritePatchedSheet takes the inserts in one forward walk and relies on this order.
  std::stable_sort(patch.inserts.begin(), patch.inserts.end(),
                   [](const SheetPatch::Insert& a, const SheetPatch::Insert& b) {
                     if (a.offset != b.offset) return a.offset < b.offset;
                     if (a.kind != b.kind) return a.kind < b.kind;
                     return a.key < b.key;
                   });
  return patch;
}

// |old_bof| and |new_bof| are the worksheet's places in the old and the new stream. They matter
// only for the absolute positions in INDEX; the patch's offsets count from the start of |sheet|.
void WritePatchedSheet(std::string_view sheet, const SheetPatch& patch, uint32_t old_bof,
                       uint32_t new_bof, std::string& out) {
  const std::string_view stream = sheet;
  const uint32_t bof = 0;
  const auto end = static_cast<uint32_t>(sheet.size());
  const size_t start = out.size();
  // Positions in |out| and the stream positions INDEX holds.
  const auto in_stream = [&](size_t at) { return static_cast<uint32_t>(new_bof + (at - start)); };
  // Where DEFCOLWIDTH now lies, for INDEX.
  std::map<uint32_t, uint32_t> moved;
  std::vector<uint32_t> new_dbcells;
  std::vector<uint32_t> recompute;
  std::optional<uint32_t> new_index;
  const SheetLayout old = SheetLayout::Read(stream, bof, end);
  size_t next_insert = 0;
  uint32_t at = bof;
  // Called before the record at |upto| is written, so an insert at a record's offset comes out in
  // front of that record.
  auto flush_inserts = [&](uint32_t upto) {
    while (next_insert < patch.inserts.size() && patch.inserts[next_insert].offset <= upto) {
      const SheetPatch::Insert& insert = patch.inserts[next_insert++];
      out += insert.bytes;
      if (insert.dbcell_size != 0) {
        const auto dbcell = static_cast<uint32_t>(out.size() - insert.dbcell_size);
        new_dbcells.push_back(dbcell);
        recompute.push_back(dbcell);
      }
    }
  };
  for (const Record& r : old.records) {
    // Bytes between the worksheet's own records (embedded charts) are copied as they are.
    if (r.offset > at) {
      // Inserts due at the end of the previous record go out before the skipped bytes; otherwise a
      // moved shared formula, for one, could be parted from its host.
      flush_inserts(at);
      out.append(stream.substr(at, r.offset - at));
    }
    flush_inserts(r.offset);
    const uint32_t now = static_cast<uint32_t>(out.size());
    if (r.type == record::kDefColWidth) moved[r.offset] = now;
    if (r.type == record::kDbCell) {
      new_dbcells.push_back(now);
      if (std::find(patch.dirty_dbcells.begin(), patch.dirty_dbcells.end(), r.offset) !=
          patch.dirty_dbcells.end()) {
        recompute.push_back(now);
      }
    }
    if (patch.index && r.offset == *patch.index) new_index = now;
    if (const auto it = patch.replaced.find(r.offset); it != patch.replaced.end()) {
      out += it->second;
    } else {
      out.append(stream.substr(r.offset, r.end() - r.offset));
    }
    at = r.end();
  }
  // Takes the inserts that lie at or behind the end of the last record.
  flush_inserts(UINT32_MAX);
  if (at < end) out.append(stream.substr(at, end - at));
  std::sort(new_dbcells.begin(), new_dbcells.end());

  // DBCELL: where the block's first ROW lies, and where each row's first cell does.
  // Read as far as the last DBCELL to compute.
  auto now_end = static_cast<uint32_t>(start);
  // Reading stops at the end of the last DBCELL that needs computing; with none, the range is
  // empty.
  for (const uint32_t at : recompute) {
    now_end = std::max<uint32_t>(now_end, at + 4 + Get16(out.data() + at + 2));
  }
  // These records are views into |out|. From here on it may be overwritten in place but must not
  // grow, or the views would dangle.
  const SheetLayout now = SheetLayout::Read(out, static_cast<uint32_t>(start), now_end);
  size_t block_start = 0;
  for (size_t i = 0; i < now.records.size(); ++i) {
    const Record& r = now.records[i];
    // Blocks are delimited as in PatchSheet, so the rows counted here should match the space
    // reserved there; the check below throws if they do not.
    if (r.type == record::kDimensions) block_start = i + 1;
    if (r.type != record::kDbCell) continue;
    const size_t first = block_start;
    block_start = i + 1;
    if (std::find(recompute.begin(), recompute.end(), r.offset) == recompute.end()) continue;
    std::vector<const Record*> rows;
    for (size_t k = first; k < i; ++k) {
      if (now.records[k].type == record::kRow) rows.push_back(&now.records[k]);
    }
    if (rows.empty() || r.data.size() != 4 + 2 * rows.size()) {
      throw FormatError("工作表的行块（DBCELL）与行记录不符");
    }
    char* d = out.data() + r.offset + 4;
    // The distance back from the DBCELL to the block's first ROW record.
    Put32(d, r.offset - rows.front()->offset);
    // The first entry counts from the end of the first ROW record, and later ones from the
    // previous row's first cell. With ROW records at 100 and 120, cells at 140 and 154 and the
    // DBCELL at 168, the fields are 68, 20 and 14.
    uint32_t previous = rows.front()->end();
    for (size_t k = 0; k < rows.size(); ++k) {
      const uint16_t row = RowOf(*rows[k]);
      uint32_t first_cell = r.offset;
      for (size_t m = first; m < i; ++m) {
        const Record& c = now.records[m];
        // A row without cells takes the first cell of a later row, or the DBCELL itself if none
        // follows, so a distance is never negative while the cells are in row order.
        if (IsCellRecord(c.type) && RowOf(c) >= row) {
          first_cell = c.offset;
          break;
        }
      }
      Put16(d + 4 + 2 * k, first_cell - previous);
      previous = first_cell;
    }
  }

  // INDEX: the rows, where DEFCOLWIDTH lies and where every DBCELL does.
  if (new_index) {
    char* d = out.data() + *new_index + 4;
    const uint16_t length = Get16(out.data() + *new_index + 2);
    Put32(d + 4, patch.index_rows_first);
    Put32(d + 8, patch.index_rows_end);
    const uint32_t def_col_width = Get32(d + 12);
    // The field holds an absolute position in the old stream. It is translated only if a
    // DEFCOLWIDTH record lay exactly there; any other value stays as it was.
    if (def_col_width >= old_bof) {
      if (const auto it = moved.find(def_col_width - old_bof); it != moved.end()) {
        Put32(d + 12, in_stream(it->second));
      }
    }
    const size_t entries = (length - 16u) / 4;
    // The positions are in ascending order, so entry k belongs to the k-th block. The double limit
    // keeps the loop inside both the record and the list.
    for (size_t k = 0; k < entries && k < new_dbcells.size(); ++k) {
      Put32(d + 16 + 4 * k, in_stream(new_dbcells[k]));
    }
  }
}

// For a worksheet whose bytes stay the same but move by |delta|. |index| is the whole INDEX
// record, its 4-byte header included; one too short for the fixed fields is left alone.
void ShiftIndexPointers(std::string& index, uint32_t old_bof, uint32_t length, int64_t delta) {
  if (delta == 0 || index.size() < 4 + 16) return;
  char* d = index.data() + 4;
  auto shift = [&](char* p) {
    const uint32_t v = Get32(p);
    // Only positions inside the old worksheet move. With old_bof 2000, length 500 and delta 36,
    // 2300 becomes 2336, while 0 and 2500 stay as they are.
    if (v >= old_bof && v - old_bof < length) Put32(p, static_cast<uint32_t>(v + delta));
  };
  shift(d + 12);
  for (size_t k = 16; k + 4 <= index.size() - 4; k += 4) shift(d + k);
}

}  // namespace everysheet::xls
