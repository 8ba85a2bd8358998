#include "xls/xls_application.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>

#include <filesystem>

#include "util/wide_text.h"
#else
#include <unistd.h>
#endif

#include "save/workbook_file.h"
#include "spreadsheet/workbook_checks.h"
#include "util/error.h"
#include "xls/compound_file.h"
#include "xls/little_endian.h"
#include "xls/xls_workbook.h"
#include "xlsx/byte_io.h"

namespace everysheet {
namespace {

// The container writer's sink over the new content of a save.
class ContentSink final : public xlsx::ByteSink {
 public:
  explicit ContentSink(NewWorkbookContent& content) : content_(content) {}
  void WriteAt(uint64_t offset, const char* data, size_t n) override {
    content_.WriteAt(offset, data, n);
  }

 private:
  NewWorkbookContent& content_;
};

class XlsApplication final : public Application {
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
    xls::XlsWorkbook& workbook = Workbook();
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
    auto workbook = std::make_unique<xls::XlsWorkbook>(*source, file->display_name());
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

  xls::XlsWorkbook& Workbook() {
    if (!workbook_) ThrowNoOpenWorkbook();
    return *workbook_;
  }

  int32_t Active() {
    Workbook();
    if (active_ < 0) ThrowNoActiveWorksheet();
    return active_;
  }

  xls::CellSpot OnSheet(int32_t sheet, int32_t row, int32_t column) {
    CheckCellOnSheet(workbook_->WorksheetName(sheet), row, column, kBiff8SheetLimits);
    return {static_cast<uint16_t>(row - 1), static_cast<uint16_t>(column - 1)};
  }

  std::unique_ptr<WorkbookFile> file_;
  std::unique_ptr<xlsx::FileSource> source_;
  std::unique_ptr<xls::XlsWorkbook> workbook_;
  WorkbookPath path_;
  int32_t active_ = -1;
};

}  // namespace

std::unique_ptr<Application> CreateXlsApplication() { return std::make_unique<XlsApplication>(); }

namespace {

// A descriptor open for reading on the regular file at |path|, or -1.
int OpenRegularFile(const std::string& path, uint64_t& size) {
#ifdef _WIN32
  // Only a regular file is opened: a pipe's or a device's name would block or never end.
  std::error_code error;
  const std::filesystem::path named(std::u8string(path.begin(), path.end()));
  if (!std::filesystem::is_regular_file(named, error)) return -1;
  const int fd = ::_wopen(WideFromUtf8(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return -1;
  struct _stat64 info {};
  if (::_fstat64(fd, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
    ::_close(fd);
    return -1;
  }
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
#endif
  size = static_cast<uint64_t>(info.st_size);
  return fd;
}

}  // namespace

bool HoldsBiff8Workbook(const std::string& path) {
  uint64_t size = 0;
  const int fd = OpenRegularFile(path, size);
  if (fd < 0) return false;
  try {
    xlsx::FileSource source(fd, size, path);
    xls::CompoundFile container(source);
    const xls::CompoundFile::Entry* stream = container.FindRootStream(u"Workbook");
    if (stream == nullptr || stream->size < 8) return false;
    const std::string bytes = container.Read(*stream, 8);
    return xls::Get16(bytes.data()) == 0x0809 && xls::Get16(bytes.data() + 4) == 0x0600;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace everysheet
