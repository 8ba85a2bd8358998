#include "xls/cell_table.h"

#include <algorithm>

#include "native/little_endian.h"
#include "spreadsheet/column_letters.h"
#include "xls/format_error.h"
#include "xls/sheet_layout.h"

namespace everysheet::xls {
namespace {

constexpr uint16_t kDefaultXf = 15;

// What follows a cell's record and belongs to it.
bool IsAttached(uint16_t type) {
  return type == record::kString || type == record::kShrFmla || type == record::kArray ||
         type == record::kTable || type == record::kContinue;
}

bool IsTableRecord(uint16_t type) {
  return type == record::kRow || type == record::kDbCell || IsCellRecord(type) || IsAttached(type);
}

std::string CellName(uint16_t row, uint16_t column) {
  return ColumnLetters(column + 1) + std::to_string(row + 1);
}

void CheckRowOrder(const TableEntry* previous, const TableEntry& row) {
  if (previous == nullptr || previous->row < row.row) return;
  const std::string name = std::to_string(row.row + 1);
  if (previous->row == row.row) throw DamagedData("第 " + name + " 行出现了两次");
  throw DamagedData("第 " + name + " 行排在第 " + std::to_string(previous->row + 1) + " 行之后");
}

void CheckCellOrder(const TableEntry* previous, const TableEntry& cell) {
  if (previous == nullptr || previous->row < cell.row ||
      (previous->row == cell.row && previous->last_column < cell.first_column)) {
    return;
  }
  const std::string name = CellName(cell.row, cell.first_column);
  if (previous->row == cell.row && previous->first_column <= cell.first_column) {
    throw DamagedData("单元格 " + name + " 出现了两次");
  }
  throw DamagedData("单元格 " + name + " 排在 " + CellName(previous->row, previous->first_column) +
                    " 之后");
}

}  // namespace

TableRecord TableRecord::Of(const Record& r) {
  return {std::string_view(r.data.data() - 4, r.data.size() + 4), r.offset, {}};
}

TableRecord TableRecord::Made(uint16_t type, std::string_view data) {
  TableRecord made;
  Append16(made.made, type);
  Append16(made.made, static_cast<uint32_t>(data.size()));
  made.made += data;
  return made;
}

uint32_t TableEntry::size() const {
  uint32_t n = 0;
  for (const TableRecord& r : records) n += r.size();
  return n;
}

CellTable CellTable::Read(const std::vector<Record>& records) {
  CellTable table;
  size_t from = records.empty() ? 0 : 1;  // after BOF, or after DIMENSIONS
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].type == record::kDimensions) {
      from = i + 1;
      break;
    }
  }
  size_t first = from;
  while (first < records.size() &&
         !(records[first].type == record::kRow || records[first].type == record::kDbCell ||
           IsCellRecord(records[first].type))) {
    ++first;
  }
  // The table ends after its last record: a CONTINUE only carries on the record before it.
  size_t end = first;
  for (size_t i = first; i < records.size(); ++i) {
    const uint16_t type = records[i].type;
    if (type == record::kContinue ? end == i : IsTableRecord(type)) end = i + 1;
  }
  if (first >= records.size()) {
    table.begin = table.end = from == 0 ? 0 : records[from - 1].end();
    return table;
  }
  table.begin = records[first].offset;
  table.end = records[end - 1].end();

  RowBlock block;
  std::optional<TableEntry> last_row, last_cell;  // for the order, without their records
  const auto close_block = [&] {
    if (!block.lead.empty() || !block.rows.empty() || !block.cells.empty() || block.dbcell) {
      table.blocks.push_back(std::move(block));
    }
    block = RowBlock{};
  };
  table.blocks.reserve((end - first) / 32 + 1);
  for (size_t i = first; i < end; ++i) {
    const Record& r = records[i];
    if (r.type == record::kRow && r.data.size() >= 6) {
      if (!block.cells.empty()) close_block();  // a block's ROW records come first
      TableEntry row{RowOf(r), 0, 0, {}};
      CheckRowOrder(last_row ? &*last_row : nullptr, row);
      last_row = row;
      row.records.push_back(TableRecord::Of(r));
      block.rows.push_back(std::move(row));
    } else if (IsCellRecord(r.type) && r.data.size() >= 6) {
      const uint16_t column = ColumnOf(r);
      TableEntry cell{RowOf(r), column, std::max(column, LastColumnOf(r)), {}};
      CheckCellOrder(last_cell ? &*last_cell : nullptr, cell);
      last_cell = cell;
      cell.records.push_back(TableRecord::Of(r));
      block.cells.push_back(std::move(cell));
    } else if (r.type == record::kDbCell) {
      block.dbcell = TableRecord::Of(r);
      table.has_dbcells = true;
      close_block();
    } else if (!block.cells.empty()) {
      block.cells.back().records.push_back(TableRecord::Of(r));
    } else if (!block.rows.empty()) {
      block.rows.back().records.push_back(TableRecord::Of(r));
    } else {
      block.lead.push_back(TableRecord::Of(r));
    }
  }
  close_block();
  return table;
}

std::string DbCellFor(const RowBlock& block) {
  std::vector<uint32_t> row_at, cell_at;
  uint32_t at = 0;
  for (const TableRecord& r : block.lead) at += r.size();
  for (const TableEntry& row : block.rows) {
    row_at.push_back(at);
    at += row.size();
  }
  for (const TableEntry& cell : block.cells) {
    cell_at.push_back(at);
    at += cell.size();
  }
  const uint32_t dbcell = at;
  std::string data;
  Append32(data, dbcell - row_at.front());
  // The first row's first cell counts from the end of the first ROW record.
  uint32_t previous = row_at.front() + block.rows.front().records.front().size();
  for (const TableEntry& row : block.rows) {
    uint32_t first_cell = dbcell;
    for (size_t k = 0; k < block.cells.size(); ++k) {
      if (block.cells[k].row >= row.row) {
        first_cell = cell_at[k];
        break;
      }
    }
    Append16(data, first_cell - previous);
    previous = first_cell;
  }
  return TableRecord::Made(record::kDbCell, data).made;
}

std::string NewRowRecord(uint16_t row, uint16_t first, uint16_t end) {
  std::string d;
  Append16(d, row);
  Append16(d, first);
  Append16(d, end);
  Append16(d, 0x00FF);  // the default height
  Append16(d, 0);
  Append16(d, 0);
  Append16(d, 0x0100);
  Append16(d, kDefaultXf);
  return TableRecord::Made(record::kRow, d).made;
}

}  // namespace everysheet::xls
