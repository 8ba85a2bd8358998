#include "xls/xls_workbook.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "spreadsheet/cell_refusals.h"
#include "spreadsheet/column_letters.h"
#include "spreadsheet/number_format.h"
#include "spreadsheet/serial_date.h"
#include "spreadsheet/workbook_checks.h"
#include "util/text.h"
#include "xls/continued_text.h"
#include "xls/format_error.h"
#include "xls/little_endian.h"
#include "xls/sheet_patch.h"
#include "xls/unicode_text.h"
#include "xlsx/xml_text.h"

namespace everysheet::xls {
namespace {

constexpr uint16_t kBiff8 = 0x0600;
constexpr uint16_t kGlobalsType = 0x0005;
constexpr uint16_t kWorksheetType = 0x0010;
constexpr uint16_t kWsBool = 0x0081;
// Workbook streams are a few MB; beyond this the file is not what it claims to be.
constexpr uint64_t kStreamLimit = 512u << 20;

std::string EncryptedMessage(const std::string& name) {
  return "工作簿 '" + name + "' 已加密，请先在 Excel 中去掉密码";
}

std::string NotAWorkbookMessage(const std::string& name) {
  return "'" + name + "' 不是 Excel 工作簿";
}

double RkValue(uint32_t rk) {
  double value;
  if (rk & 2) {
    value = static_cast<double>(static_cast<int32_t>(rk) >> 2);
  } else {
    const uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFC) << 32;
    std::memcpy(&value, &bits, sizeof value);
  }
  return (rk & 1) ? value / 100 : value;
}

std::string ErrorCode(uint8_t code) {
  switch (code) {
    case 0x00:
      return "#NULL!";
    case 0x07:
      return "#DIV/0!";
    case 0x0F:
      return "#VALUE!";
    case 0x17:
      return "#REF!";
    case 0x1D:
      return "#NAME?";
    case 0x24:
      return "#NUM!";
    case 0x2A:
      return "#N/A";
    default:
      return "#GETTING_DATA";
  }
}

std::string CellName(CellSpot cell) {
  return ColumnLetters(cell.column + 1) + std::to_string(cell.row + 1);
}

}  // namespace

std::string Biff5Message(const std::string& name) {
  return "'" + name +
         "' 是 Excel 5.0/95 或更早的工作簿，内置引擎只能编辑 Excel 97–2003 格式（.xls）；" +
         "请先在 Excel 中另存为 Excel 97–2003 工作簿";
}

struct XlsWorkbook::Sheet {
  SheetLayout layout;
};

XlsWorkbook::XlsWorkbook(xlsx::ByteSource& source, std::string name)
    : source_(source), name_(std::move(name)) {
  try {
    container_ = std::make_unique<CompoundFile>(source_);
    stream_entry_ = container_->FindRootStream(u"Workbook");
    if (stream_entry_ == nullptr) {
      if (container_->FindRootStream(u"Book") != nullptr) throw Error(Biff5Message(name_));
      throw Error(NotAWorkbookMessage(name_));
    }
    if (stream_entry_->size > kStreamLimit) throw FormatError("Workbook 流过大");
    stream_ = container_->Read(*stream_entry_);
    ReadGlobals();
  } catch (...) {
    RethrowAsUserError(std::current_exception());
  }
}

XlsWorkbook::~XlsWorkbook() = default;

void XlsWorkbook::RethrowAsUserError(const std::exception_ptr& error) const {
  try {
    std::rethrow_exception(error);
  } catch (...) {
    RethrowInWorkbook(name_);
  }
}

const std::string& XlsWorkbook::WorksheetName(int32_t sheet) const {
  return substreams_.at(worksheets_.at(static_cast<size_t>(sheet))).name;
}

void XlsWorkbook::ReadGlobals() {
  RecordReader reader(stream_, 0);
  Record r;
  if (!reader.Next(r) || r.type != record::kBof || r.data.size() < 4) {
    // BIFF2 to BIFF4 start with other BOF records.
    if (stream_.size() >= 2 &&
        (Get16(stream_.data()) == 0x0009 || Get16(stream_.data()) == 0x0209 ||
         Get16(stream_.data()) == 0x0409)) {
      throw Error(Biff5Message(name_));
    }
    throw Error(NotAWorkbookMessage(name_));
  }
  if (Get16(r.data.data()) != kBiff8) throw Error(Biff5Message(name_));
  if (Get16(r.data.data() + 2) != kGlobalsType) throw Error(NotAWorkbookMessage(name_));
  std::vector<std::pair<uint16_t, std::string>> formats;
  bool in_sst = false;
  while (true) {
    if (!reader.Next(r)) throw FormatError("工作簿全局记录没有结束（缺少 EOF）");
    if (in_sst && r.type == record::kContinue) {
      sst_records_.push_back(r);
      continue;
    }
    in_sst = false;
    const char* d = r.data.data();
    switch (r.type) {
      case record::kFilePass:
        throw Error(EncryptedMessage(name_));
      case record::kBoundSheet: {
        if (r.data.size() < 8) throw FormatError("BOUNDSHEET 记录过短");
        Substream s;
        s.bof = Get32(d);
        s.type = static_cast<uint8_t>(d[5]);
        s.boundsheet = r.offset;
        const uint8_t count = static_cast<uint8_t>(d[6]);
        const bool wide = (d[7] & 1) != 0;
        if (r.data.size() < 8u + count * (wide ? 2u : 1u)) throw FormatError("BOUNDSHEET 记录过短");
        std::u16string units;
        for (uint8_t i = 0; i < count; ++i) {
          units.push_back(wide ? static_cast<char16_t>(Get16(d + 8 + 2 * i))
                               : static_cast<char16_t>(static_cast<unsigned char>(d[8 + i])));
        }
        s.name = Utf8FromUtf16(units);
        substreams_.push_back(std::move(s));
        break;
      }
      case record::kXf:
        if (r.data.size() >= 6) {
          xf_formats_.push_back(Get16(d + 2));
          xf_locked_.push_back((Get16(d + 4) & 1) != 0);
        }
        break;
      case record::kFormat:
        if (r.data.size() >= 2) {
          format_is_date_[Get16(d)] = IsDateFormatCode(ReadUnicodeString(r.data.substr(2)));
        }
        break;
      case record::kDateMode:
        date1904_ = r.data.size() >= 2 && Get16(d) == 1;
        break;
      case record::kSst:
        sst_records_.assign(1, r);
        in_sst = true;
        break;
      case record::kExtSst:
        extsst_ = r.offset;
        break;
      case record::kRecalcId:
        recalc_id_ = r.offset;
        break;
      default:
        break;
    }
    if (r.type == record::kEof) break;
  }
  globals_end_ = reader.position();
  sst_ = SharedStringTable(sst_records_);

  // The substreams: each a BOF at the position its BOUNDSHEET8 gives, up to its EOF.
  std::vector<std::pair<uint32_t, uint32_t>> spans;
  for (size_t i = 0; i < substreams_.size(); ++i) {
    Substream& s = substreams_[i];
    if (s.bof < globals_end_ || stream_.size() < 8 || s.bof > stream_.size() - 8 ||
        Get16(stream_.data() + s.bof) != record::kBof) {
      throw FormatError("工作表 '" + s.name + "' 的位置无效");
    }
    s.end = SubstreamEnd(s.bof);
    spans.emplace_back(s.bof, s.end);
    if (s.type != 0) continue;
    // A dialog sheet is listed as a worksheet; its WSBOOL says what it is.
    bool dialog = false;
    RecordReader sheet(stream_, s.bof);
    Record bof;
    sheet.Next(bof);
    if (bof.data.size() >= 4 && Get16(bof.data.data() + 2) != kWorksheetType) continue;
    Record x;
    while (sheet.position() < s.end && sheet.Next(x)) {
      if (x.type == kWsBool && !x.data.empty()) {
        dialog = (x.data[0] & 0x10) != 0;
        break;
      }
      if (IsCellRecord(x.type) || x.type == record::kRow) break;
    }
    if (!dialog) worksheets_.push_back(i);
  }
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first < spans[i - 1].second) throw FormatError("工作表的记录互相重叠");
  }
}

uint32_t XlsWorkbook::SubstreamEnd(uint32_t bof) const {
  RecordReader reader(stream_, bof);
  Record r;
  int depth = 0;
  while (reader.Next(r)) {
    if (r.type == record::kBof) ++depth;
    if (r.type == record::kEof && --depth == 0) return reader.position();
  }
  throw FormatError("工作表的记录没有结束（缺少 EOF）");
}

XlsWorkbook::Sheet& XlsWorkbook::Scan(int32_t sheet) {
  auto& slot = scans_[sheet];
  if (!slot) {
    const Substream& s = substreams_[worksheets_[static_cast<size_t>(sheet)]];
    slot = std::make_unique<Sheet>();
    slot->layout = SheetLayout::Read(stream_, s.bof, s.end);
  }
  return *slot;
}

CellValue XlsWorkbook::NumberValue(uint16_t xf, double value) const {
  if (!std::isfinite(value)) return CellValue::Number(value);
  bool date = false;
  if (xf < xf_formats_.size()) {
    const uint16_t format = xf_formats_[xf];
    const auto custom = format_is_date_.find(format);
    date = custom != format_is_date_.end() ? custom->second : IsBuiltInDateFormat(format);
  }
  if (date) return CellValue::Date(date1904_ ? SerialFrom1904(value) : value);
  return CellValue::Number(value);
}

bool XlsWorkbook::IsLocked(uint16_t xf) const { return xf >= xf_locked_.size() || xf_locked_[xf]; }

CellValue XlsWorkbook::ReadCell(int32_t sheet, CellSpot cell) {
  try {
    if (const auto written = writes_.find(sheet); written != writes_.end()) {
      if (const auto at = written->second.find(cell); at != written->second.end()) {
        return CellValue::Text(added_[at->second - sst_.size()]);
      }
    }
    const Sheet& scan = Scan(sheet);
    const std::optional<size_t> at = scan.layout.Find(cell.row, cell.column);
    if (!at) return CellValue::Empty();
    return ValueOf(scan, *at, cell);
  } catch (...) {
    RethrowAsUserError(std::current_exception());
  }
}

CellValue XlsWorkbook::ValueOf(const Sheet& scan, size_t at, CellSpot cell) const {
  const Record& r = scan.layout.records[at];
  const std::string_view d = r.data;
  const auto need = [&](size_t n) {
    if (d.size() < n) throw FormatError("单元格 " + CellName(cell) + " 的记录过短");
  };
  const uint16_t xf = d.size() >= 6 ? Get16(d.data() + 4) : 0;
  switch (r.type) {
    case record::kLabelSst:
      need(10);
      return CellValue::Text(sst_.Text(Get32(d.data() + 6)));
    case record::kLabel:
    case record::kRString:
      need(6);
      return CellValue::Text(ReadUnicodeString(d.substr(6)));
    case record::kNumber:
      need(14);
      return NumberValue(xf, GetDouble(d.data() + 6));
    case record::kRk:
      need(10);
      return NumberValue(xf, RkValue(Get32(d.data() + 6)));
    case record::kMulRk: {
      const size_t k = static_cast<size_t>(cell.column - Get16(d.data() + 2));
      need(4 + 6 * (k + 1));
      return NumberValue(Get16(d.data() + 4 + 6 * k), RkValue(Get32(d.data() + 6 + 6 * k)));
    }
    case record::kBoolErr:
      need(8);
      if (d[7] != 0) return CellValue::ErrorValue(ErrorCode(static_cast<uint8_t>(d[6])));
      return CellValue::Boolean(d[6] != 0);
    case record::kFormula: {
      need(20);
      if (Get16(d.data() + 12) != 0xFFFF) return NumberValue(xf, GetDouble(d.data() + 6));
      switch (static_cast<uint8_t>(d[6])) {
        case 0: {
          const std::vector<Record>& records = scan.layout.records;
          for (size_t k = at + 1; k < records.size(); ++k) {
            const Record& next = records[k];
            if (next.type == record::kString) {
              // The text may go on in CONTINUE records.
              std::vector<std::string_view> parts{next.data};
              while (k + parts.size() < records.size() &&
                     records[k + parts.size()].type == record::kContinue) {
                parts.push_back(records[k + parts.size()].data);
              }
              ContinuedText cursor(parts, 0, 0);
              std::u16string text;
              if (!cursor.ReadString(false, &text)) {
                throw FormatError("单元格 " + CellName(cell) + " 的公式结果（STRING 记录）过短");
              }
              return CellValue::Text(Utf8FromUtf16(text));
            }
            if (next.type != record::kShrFmla && next.type != record::kArray &&
                next.type != record::kTable && next.type != record::kContinue) {
              break;
            }
          }
          throw FormatError("单元格 " + CellName(cell) + " 的公式结果缺少 STRING 记录");
        }
        case 1:
          return CellValue::Boolean(d[8] != 0);
        case 2:
          return CellValue::ErrorValue(ErrorCode(static_cast<uint8_t>(d[8])));
        default:
          return CellValue::Text("");
      }
    }
    default:
      return CellValue::Empty();
  }
}

uint32_t XlsWorkbook::AddSharedString(const std::string& text) {
  if (const auto known = added_index_.find(text); known != added_index_.end()) return known->second;
  if (sst_.present() && !sst_.appendable()) {
    throw FormatError("共享字符串表（SST）中的字符串与它的计数或长度不符，无法添加新的字符串");
  }
  const uint64_t index = static_cast<uint64_t>(sst_.size()) + added_.size();
  if (index >= 0x7FFFFFFF) throw FormatError("共享字符串表过大");
  added_.push_back(text);
  added_index_.emplace(text, static_cast<uint32_t>(index));
  return static_cast<uint32_t>(index);
}

void XlsWorkbook::WriteCell(int32_t sheet, CellSpot cell, const std::string& text) {
  CheckCellText(name_, WorksheetName(sheet), cell.row + 1, cell.column + 1, text);
  try {
    const Sheet& scan = Scan(sheet);
    const SheetLayout& layout = scan.layout;
    if (const auto block = layout.BlockAt(cell.row, cell.column)) {
      const std::string range = CellName({block->first_row, block->first_column}) + ":" +
                                CellName({block->last_row, block->last_column});
      if (block->data_table) {
        throw Error(DataTablePartMessage(WorksheetName(sheet), CellName(cell), range));
      }
      throw Error(ArrayFormulaPartMessage(WorksheetName(sheet), CellName(cell), range));
    }
    if (layout.is_protected && IsLocked(layout.FormatFor(cell.row, cell.column))) {
      throw Error(LockedCellMessage(WorksheetName(sheet), CellName(cell)));
    }
    auto& writes = writes_[sheet];
    const auto old = writes.find(cell);
    const bool was_shared = old != writes.end() || [&] {
      const auto at = layout.Find(cell.row, cell.column);
      return at && layout.records[*at].type == record::kLabelSst;
    }();
    writes[cell] = AddSharedString(text);
    if (!was_shared) ++new_references_;
  } catch (...) {
    if (writes_.count(sheet) && writes_[sheet].empty()) writes_.erase(sheet);
    RethrowAsUserError(std::current_exception());
  }
}

std::string XlsWorkbook::NewStream() const {
  const bool grow_sst = !added_.empty();
  bool formulas = false;
  // Per substream (by index), the edits of its records.
  std::map<size_t, SheetPatch> patches;
  for (const auto& [sheet, writes] : writes_) {
    const size_t index = worksheets_[static_cast<size_t>(sheet)];
    const SheetLayout& layout = scans_.at(sheet)->layout;
    std::vector<SheetWrite> list;
    for (const auto& [cell, sst_index] : writes) list.push_back({cell.row, cell.column, sst_index});
    patches.emplace(index, PatchSheet(stream_, layout, list));
  }
  for (const auto& [sheet, scan] : scans_) formulas = formulas || scan->layout.has_formulas;

  std::string out;
  out.reserve(stream_.size() + 64 * 1024);
  std::map<uint32_t, uint32_t> boundsheet_fields;  // new offset of lbPlyPos → substream index
  // The globals, record by record.
  {
    RecordReader reader(stream_, 0);
    Record r;
    const uint32_t sst_at = sst_records_.empty() ? 0 : sst_records_.front().offset;
    const uint32_t sst_end = sst_records_.empty() ? 0 : sst_records_.back().end();
    uint16_t per_bucket = 8;
    if (extsst_ != 0 && Get16(stream_.data() + extsst_ + 2) >= 2) {
      per_bucket = std::max<uint16_t>(Get16(stream_.data() + extsst_ + 4), 1);
    }
    const uint32_t unique = sst_.size() + static_cast<uint32_t>(added_.size());
    while ((per_bucket == 0 ? 0 : (unique + per_bucket - 1) / per_bucket) > 1027) per_bucket *= 2;
    SharedStringTable::Built built;
    while (reader.position() < globals_end_ && reader.Next(r)) {
      if (grow_sst && sst_at != 0 && r.offset == sst_at) {
        const int64_t total = static_cast<int64_t>(sst_.total()) + new_references_;
        built = sst_.Build(added_, static_cast<uint32_t>(std::clamp<int64_t>(total, 0, UINT32_MAX)),
                           static_cast<uint32_t>(out.size()), per_bucket);
        out += built.records;
        while (reader.position() < sst_end && reader.Next(r)) {
        }
        continue;
      }
      if (grow_sst && r.offset == extsst_ && extsst_ != 0) {
        out += built.extsst;
        continue;
      }
      if (grow_sst && sst_at == 0 && r.type == record::kEof) {
        built = SharedStringTable().Build(added_, static_cast<uint32_t>(new_references_),
                                          static_cast<uint32_t>(out.size()), per_bucket);
        out += built.records;
        out += built.extsst;
      }
      const uint32_t at = static_cast<uint32_t>(out.size());
      out.append(stream_, r.offset, r.end() - r.offset);
      if (r.type == record::kBoundSheet) {
        for (size_t i = 0; i < substreams_.size(); ++i) {
          if (substreams_[i].boundsheet == r.offset) boundsheet_fields[at + 4] = i;
        }
      }
      if (r.type == record::kRecalcId && formulas && r.data.size() >= 8) {
        Put32(out.data() + at + 8, 0);
      }
    }
  }

  // The substreams in stream order, and whatever lies between and after them.
  std::vector<size_t> order(substreams_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return substreams_[a].bof < substreams_[b].bof; });
  std::vector<uint32_t> new_bof(substreams_.size(), 0);
  uint32_t at = globals_end_;
  for (const size_t i : order) {
    const Substream& s = substreams_[i];
    out.append(stream_, at, s.bof - at);
    new_bof[i] = static_cast<uint32_t>(out.size());
    const auto patch = patches.find(i);
    if (patch == patches.end()) {
      const size_t start = out.size();
      out.append(stream_, s.bof, s.end - s.bof);
      ShiftSubstreamPointers(out, start, s.end - s.bof, s.bof, static_cast<int64_t>(start) - s.bof);
    } else {
      WritePatchedSheet(stream_, s.bof, s.end, patch->second, out);
    }
    at = s.end;
  }
  out.append(stream_, at, std::string::npos);
  for (const auto& [field, i] : boundsheet_fields) Put32(out.data() + field, new_bof[i]);
  return out;
}

void XlsWorkbook::Save(xlsx::ByteSink& sink) {
  try {
    saved_stream_ = NewStream();
    container_->Write(*stream_entry_, saved_stream_, sink);
  } catch (...) {
    RethrowAsUserError(std::current_exception());
  }
}

void XlsWorkbook::CheckSaved(xlsx::ByteSource& saved) const {
  try {
    CompoundFile again(saved);
    const CompoundFile::Entry* stream = again.FindRootStream(u"Workbook");
    const std::string found = stream == nullptr ? std::string() : again.Read(*stream);
    const std::string& expected = saved_stream_;
    if (stream == nullptr || found.size() < expected.size() ||
        found.compare(0, expected.size(), expected) != 0 ||
        found.find_first_not_of('\0', expected.size()) != std::string::npos) {
      throw FormatError("Workbook 流与应写入的内容不同");
    }
    const std::vector<std::u16string> names = container_->RootChildNames();
    if (again.RootChildNames() != names) throw FormatError("目录与原来的不同");
    for (const std::u16string& name : names) {
      const CompoundFile::Entry* before = container_->FindRootStream(name);
      if (before == nullptr || before == stream_entry_) continue;
      const CompoundFile::Entry* after = again.FindRootStream(name);
      if (after == nullptr || again.Read(*after) != container_->Read(*before)) {
        throw FormatError("流 '" + Utf8FromUtf16(name) + "' 与原来的不同");
      }
    }
    XlsWorkbook reread(saved, name_);
    if (reread.WorksheetCount() != WorksheetCount()) throw FormatError("工作表的数目变了");
  } catch (const Error& e) {
    throw Error(std::string("新写出的工作簿没有通过检查（") + e.what() + "）");
  }
}

}  // namespace everysheet::xls
