// One BIFF8 workbook (Excel 97 to 2003 .xls), opened from a source of bytes: its worksheets,
// the value of a cell, cells written as shared strings, and the new file with only the records
// the writes concern changed. Nothing here touches a file; the application around it does.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "spreadsheet/cell_value.h"
#include "xls/biff_record.h"
#include "xls/compound_file.h"
#include "xls/shared_string_table.h"
#include "xlsx/byte_io.h"

namespace everysheet::xls {

inline constexpr int32_t kMaxRow = 65536;
inline constexpr int32_t kMaxColumn = 256;

// A cell's place on its worksheet, counted from 0 as the records count.
struct CellSpot {
  uint16_t row = 0;
  uint16_t column = 0;
  friend auto operator<=>(const CellSpot&, const CellSpot&) = default;
};

class XlsWorkbook {
 public:
  // Reads the container and the workbook globals. |source| must outlive the workbook; |name|
  // names the workbook in messages. Throws everysheet::Error with the user's message for
  // anything that is not an editable BIFF8 workbook (encrypted, Excel 95 or older, damaged).
  XlsWorkbook(xlsx::ByteSource& source, std::string name);
  ~XlsWorkbook();
  XlsWorkbook(const XlsWorkbook&) = delete;
  XlsWorkbook& operator=(const XlsWorkbook&) = delete;

  int32_t WorksheetCount() const { return static_cast<int32_t>(worksheets_.size()); }
  // |sheet| counts from 0 in workbook order.
  const std::string& WorksheetName(int32_t sheet) const;

  // The value of a cell: what was last written to it, else what the workbook holds.
  CellValue ReadCell(int32_t sheet, CellSpot cell);
  // Makes the cell hold |text| as a shared string, keeping its format. Refuses (throws Error)
  // what the spreadsheet application would refuse: a cell of a multi-cell array formula or of
  // a data table, a locked cell on a protected worksheet, a text too long for a cell.
  void WriteCell(int32_t sheet, CellSpot cell, const std::string& text);

  bool HasChanges() const { return !writes_.empty(); }
  // Writes the new file to |sink|: the container as it was, with a new Workbook stream.
  void Save(xlsx::ByteSink& sink);
  // Reads back what Save wrote before it replaces the workbook: the container must open, its
  // Workbook stream must be the one Save made and every other stream as it was. Throws Error
  // when not.
  void CheckSaved(xlsx::ByteSource& saved) const;

  // The new Workbook stream Save writes (for tests and the read-back).
  std::string NewStream() const;

 private:
  struct Substream {
    std::string name;
    uint8_t type = 0;         // BOUNDSHEET8 dt: 0 worksheet or dialog, 1 macro, 2 chart, 6 VB
    uint32_t bof = 0;         // stream offset of its BOF
    uint32_t end = 0;         // just past its EOF
    uint32_t boundsheet = 0;  // stream offset of its BOUNDSHEET8 record
  };
  struct Sheet;

  [[noreturn]] void RethrowAsUserError(const std::exception_ptr& error) const;
  void ReadGlobals();
  uint32_t SubstreamEnd(uint32_t bof) const;
  Sheet& Scan(int32_t sheet);
  CellValue ValueOf(const Sheet& scan, size_t at, CellSpot cell) const;
  CellValue NumberValue(uint16_t xf, double value) const;
  bool IsLocked(uint16_t xf) const;
  uint32_t AddSharedString(const std::string& text);

  xlsx::ByteSource& source_;
  std::string name_;
  std::unique_ptr<CompoundFile> container_;
  const CompoundFile::Entry* stream_entry_ = nullptr;
  std::string stream_;
  uint32_t globals_end_ = 0;
  std::vector<Substream> substreams_;  // in BOUNDSHEET8 order
  std::vector<size_t> worksheets_;     // indexes into substreams_
  bool date1904_ = false;
  std::vector<uint16_t> xf_formats_;
  std::vector<bool> xf_locked_;
  std::map<uint16_t, bool> format_is_date_;
  std::vector<Record> sst_records_;
  SharedStringTable sst_;
  uint32_t extsst_ = 0;     // offset of EXTSST, 0 when none
  uint32_t recalc_id_ = 0;  // offset of RECALCID, 0 when none
  bool holds_formulas_ = false;
  std::map<int32_t, std::unique_ptr<Sheet>> scans_;
  std::string saved_stream_;  // what the last Save wrote, for the read-back

  // Written cells: per worksheet, cell → index in the string table.
  std::map<int32_t, std::map<CellSpot, uint32_t>> writes_;
  std::vector<std::string> added_;
  std::map<std::string, uint32_t> added_index_;
  int64_t new_references_ = 0;
};

// The message texts of the engine.
std::string Biff5Message(const std::string& name);

}  // namespace everysheet::xls
