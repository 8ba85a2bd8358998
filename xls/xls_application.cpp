#include "xls/xls_application.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "batch/cell_name.h"
#include "save/workbook_file.h"
#include "util/error.h"
#include "xls/compound_file.h"
#include "xls/little_endian.h"
#include "xls/xls_workbook.h"
#include "xlsx/byte_io.h"

namespace everysheet {
namespace {

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirectoryName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The lock files office programs keep beside a workbook they have open.
void CheckNotOpenElsewhere(const std::string& real_path, const std::string& display_name) {
  const std::string directory = DirectoryName(real_path);
  const std::string base = BaseName(real_path);
  for (const std::string& lock : {"~$" + base, ".~lock." + base + "#"}) {
    struct stat info {};
    if (::lstat((directory + "/" + lock).c_str(), &info) == 0) {
      throw Error("工作簿 '" + display_name + "' 正被其他程序打开（" + lock + "），请先关闭它");
    }
  }
}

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
    const std::string display_name = BaseName(path);
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
      if (path.empty() || errno == ENOENT || errno == ENOTDIR) {
        throw Error("找不到工作簿文件 '" + path + "'");
      }
      throw Error("无法读取工作簿文件 '" + path + "'：" + std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode)) throw Error("'" + path + "' 是文件夹，不是工作簿文件");
    if (!S_ISREG(info.st_mode)) throw Error("'" + display_name + "' 不是 Excel 工作簿");
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
      throw Error("无法读取工作簿文件 '" + path + "'：" + std::strerror(errno));
    }
    CheckNotOpenElsewhere(resolved, display_name);
    ReadWorkbook(std::make_unique<WorkbookFile>(resolved, display_name));
  }

  int32_t WorksheetCount() override { return Workbook().WorksheetCount(); }

  void ActivateWorksheet(int32_t index) override {
    if (index < 1 || index > Workbook().WorksheetCount()) {
      throw Error("工作簿 '" + display_name_ + "' 中没有第 " + std::to_string(index) + " 个工作表");
    }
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
    CheckNotOpenElsewhere(real_path_, display_name_);
    if (!workbook.HasChanges()) return;  // the file already holds exactly this workbook
    source_->DropWindow();
    file_->Replace(
        [&](NewWorkbookContent& content) {
          ContentSink sink(content);
          workbook.Save(sink);
        },
        [&](NewWorkbookContent& saved) {
          xlsx::FileSource content(saved.DuplicateDescriptor(), saved.Size(), display_name_);
          workbook.CheckSaved(content);
        });
    // Go on from the saved file, as the spreadsheet application does after saving.
    const int32_t active = active_;
    try {
      ReadWorkbook(std::move(file_));
      active_ = active;
    } catch (const Error&) {
      Close();
    }
  }

  void Quit() override { Close(); }

 private:
  void ReadWorkbook(std::unique_ptr<WorkbookFile> file) {
    auto source = std::make_unique<xlsx::FileSource>(file->DuplicateDescriptor(), file->Size(),
                                                     file->display_name());
    auto workbook = std::make_unique<xls::XlsWorkbook>(*source, file->display_name());
    Close();
    workbook_ = std::move(workbook);
    source_ = std::move(source);
    real_path_ = file->ResolvedPath();
    display_name_ = file->display_name();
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
    if (!workbook_) throw Error("没有打开的工作簿");
    return *workbook_;
  }

  int32_t Active() {
    Workbook();
    if (active_ < 0) throw Error("没有活动的工作表");
    return active_;
  }

  xls::CellSpot OnSheet(int32_t sheet, int32_t row, int32_t column) {
    if (row < 1 || row > xls::kMaxRow || column < 1 || column > xls::kMaxColumn) {
      throw Error("工作表 '" + workbook_->WorksheetName(sheet) + "' 没有单元格 " +
                  CellNameOf({row, column}) + "（行号从 1 到 65536，列从 A 到 IV）");
    }
    return {static_cast<uint16_t>(row - 1), static_cast<uint16_t>(column - 1)};
  }

  std::unique_ptr<WorkbookFile> file_;
  std::unique_ptr<xlsx::FileSource> source_;
  std::unique_ptr<xls::XlsWorkbook> workbook_;
  std::string real_path_;
  std::string display_name_;
  int32_t active_ = -1;
};

}  // namespace

std::unique_ptr<Application> CreateXlsApplication() { return std::make_unique<XlsApplication>(); }

bool HoldsBiff8Workbook(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  try {
    xlsx::FileSource source(fd, static_cast<uint64_t>(info.st_size), path);
    xls::CompoundFile container(source);
    const xls::CompoundFile::Entry* stream = container.FindRootStream(u"Workbook");
    if (stream == nullptr || stream->size < 8) return false;
    xls::CompoundFile::Entry head = *stream;
    const std::string bytes = container.Read(head);
    return xls::Get16(bytes.data()) == 0x0809 && xls::Get16(bytes.data() + 4) == 0x0600;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace everysheet
