#include "xlsx/xlsx_application.h"

#include <unistd.h>

#include "save/workbook_file.h"
#include "spreadsheet/workbook_checks.h"
#include "util/error.h"
#include "xlsx/byte_io.h"
#include "xlsx/xlsx_workbook.h"

namespace everysheet {
namespace {

using xlsx::CellPosition;

// The package writer's sink over the new content of a save.
class ContentSink final : public xlsx::ByteSink {
 public:
  explicit ContentSink(NewWorkbookContent& content) : content_(content) {}
  ~ContentSink() override {
    if (fd_ >= 0) ::close(fd_);
  }
  ContentSink(const ContentSink&) = delete;
  ContentSink& operator=(const ContentSink&) = delete;
  void WriteAt(uint64_t offset, const char* data, size_t n) override {
    content_.WriteAt(offset, data, n);
  }
  // Ranges of the old file go into the new one inside the system; whatever that cannot copy
  // goes through WriteAt, which reports a failure as the save expects.
  void CopyRange(xlsx::ByteSource& from, uint64_t from_offset, uint64_t offset,
                 uint64_t n) override {
    if (fd_ < 0) fd_ = content_.DuplicateDescriptor();
    if (fd_ >= 0) xlsx::CopyFileRange(from, from_offset, fd_, offset, n);
    if (n > 0) ByteSink::CopyRange(from, from_offset, offset, n);
  }

 private:
  NewWorkbookContent& content_;
  int fd_ = -1;
};

class XlsxApplication final : public Application {
 public:
  void SetVisible(bool) override {}
  void SetDisplayAlerts(bool) override {}

  void OpenWorkbook(const std::string& path) override {
    Close();
    const WorkbookPath checked = CheckWorkbookFile(path);
    ReadWorkbook(std::make_unique<WorkbookFile>(checked.real_path, checked.display_name), checked);
  }

  int32_t WorksheetCount() override { return Workbook().WorksheetCount(); }

  void ActivateWorksheet(int32_t index) override {
    CheckWorksheetIndex(path_, index, Workbook().WorksheetCount());
    active_ = index - 1;
  }

  std::string ActiveWorksheetName() override { return Workbook().WorksheetName(Active()); }

  CellValue ReadCell(int32_t row, int32_t column) override {
    const int32_t sheet = Active();
    return workbook_->ReadCell(sheet, OnSheet(sheet, row, column));
  }

  void WriteCell(int32_t row, int32_t column, const std::string& text) override {
    const int32_t sheet = Active();
    workbook_->WriteCell(sheet, OnSheet(sheet, row, column), text);
  }

  void SaveActiveWorkbook() override {
    xlsx::XlsxWorkbook& workbook = Workbook();
    CheckNotOpenElsewhere(path_);
    if (!workbook.HasChanges()) return;  // the file already holds exactly this workbook
    // The save reads the file as it is now, not as it was when the run read it.
    source_->DropWindow();
    file_->Replace(
        [&](NewWorkbookContent& content) {
          ContentSink sink(content);
          workbook.Save(sink);
        },
        [&](NewWorkbookContent& saved) {
          xlsx::FileSource content(saved.DuplicateDescriptor(), saved.Size(), path_.display_name);
          workbook.CheckSaved(content);
        });
    // Go on from the saved file, as the spreadsheet application does after saving. The save
    // has succeeded whatever happens here; should the new file not open, the workbook is
    // closed and later calls say so.
    const int32_t active = active_;
    try {
      ReadWorkbook(std::move(file_), path_);
      active_ = active;
    } catch (const Error&) {
      Close();
    }
  }

  void Quit() override { Close(); }

 private:
  // Reads the workbook |file| holds, the one at |path|; on failure the engine is left as it
  // was.
  void ReadWorkbook(std::unique_ptr<WorkbookFile> file, const WorkbookPath& path) {
    auto source = std::make_unique<xlsx::FileSource>(file->DuplicateDescriptor(), file->Size(),
                                                     file->display_name());
    auto workbook = std::make_unique<xlsx::XlsxWorkbook>(*source, file->display_name());
    Close();
    workbook_ = std::move(workbook);
    source_ = std::move(source);
    path_ = path;
    file_ = std::move(file);
    active_ = -1;
  }

  void Close() {
    workbook_.reset();
    source_.reset();
    file_.reset();
    active_ = -1;
  }

  xlsx::XlsxWorkbook& Workbook() {
    if (!workbook_) ThrowNoOpenWorkbook();
    return *workbook_;
  }

  int32_t Active() {
    Workbook();
    if (active_ < 0) ThrowNoActiveWorksheet();
    return active_;
  }

  CellPosition OnSheet(int32_t sheet, int32_t row, int32_t column) {
    CheckCellOnSheet(workbook_->WorksheetName(sheet), row, column, kOoxmlSheetLimits);
    return {row, column};
  }

  std::unique_ptr<WorkbookFile> file_;
  std::unique_ptr<xlsx::FileSource> source_;
  std::unique_ptr<xlsx::XlsxWorkbook> workbook_;
  WorkbookPath path_;
  int32_t active_ = -1;
};

}  // namespace

std::unique_ptr<Application> CreateXlsxApplication() { return std::make_unique<XlsxApplication>(); }

}  // namespace everysheet
