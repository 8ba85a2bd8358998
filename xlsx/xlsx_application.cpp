#include "xlsx/xlsx_application.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "batch/cell_name.h"
#include "save/workbook_file.h"
#include "util/error.h"
#include "xlsx/byte_io.h"
#include "xlsx/xlsx_workbook.h"

namespace everysheet {
namespace {

using xlsx::CellPosition;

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

// The package writer's sink over the new content of a save.
class ContentSink final : public xlsx::ByteSink {
 public:
  explicit ContentSink(NewWorkbookContent& content) : content_(content) {}
  void WriteAt(uint64_t offset, const char* data, size_t n) override {
    content_.WriteAt(offset, data, n);
  }

 private:
  NewWorkbookContent& content_;
};

class XlsxApplication final : public Application {
 public:
  void SetVisible(bool) override {}
  void SetDisplayAlerts(bool) override {}

  void OpenWorkbook(const std::string& path) override {
    Close();
    const std::string display_name = BaseName(path);
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
      if (path.empty() || errno == ENOENT || errno == ENOTDIR) {
        throw Error(xlsx::MissingFileMessage(path));
      }
      throw Error("无法读取工作簿文件 '" + path + "'：" + std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode)) throw Error("'" + path + "' 是文件夹，不是工作簿文件");
    // A pipe or a device would block the open or never end.
    if (!S_ISREG(info.st_mode)) throw Error(xlsx::NotAWorkbookMessage(display_name));
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
      throw Error("无法读取工作簿文件 '" + path + "'：" + std::strerror(errno));
    }
    CheckNotOpenElsewhere(resolved, display_name);
    OpenResolved(resolved, display_name);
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
    xlsx::XlsxWorkbook& workbook = Workbook();
    CheckNotOpenElsewhere(real_path_, display_name_);
    if (!workbook.HasChanges()) return;  // the file already holds exactly this workbook
    // The save reads the file as it is now, not as it was when the run read it.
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
    // Go on from the saved file, as the spreadsheet application does after saving. The save
    // has succeeded whatever happens here; should the new file not open, the workbook is
    // closed and later calls say so.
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
  // Opens the workbook at |resolved| (no symbolic links on the way) and takes the run's lock
  // on it.
  void OpenResolved(const std::string& resolved, const std::string& display_name) {
    ReadWorkbook(std::make_unique<WorkbookFile>(resolved, display_name));
  }

  // Reads the workbook |file| holds; on failure the engine is left as it was.
  void ReadWorkbook(std::unique_ptr<WorkbookFile> file) {
    auto source = std::make_unique<xlsx::FileSource>(file->DuplicateDescriptor(), file->Size(),
                                                     file->display_name());
    auto workbook = std::make_unique<xlsx::XlsxWorkbook>(*source, file->display_name());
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

  xlsx::XlsxWorkbook& Workbook() {
    if (!workbook_) throw Error("没有打开的工作簿");
    return *workbook_;
  }

  int32_t Active() {
    Workbook();
    if (active_ < 0) throw Error("没有活动的工作表");
    return active_;
  }

  CellPosition OnSheet(int32_t sheet, int32_t row, int32_t column) {
    if (row < 1 || row > xlsx::kMaxRow || column < 1 || column > xlsx::kMaxColumn) {
      throw Error("工作表 '" + workbook_->WorksheetName(sheet) + "' 没有单元格 " +
                  CellNameOf({row, column}) + "（行号从 1 到 1048576，列从 A 到 XFD）");
    }
    return {row, column};
  }

  std::unique_ptr<WorkbookFile> file_;
  std::unique_ptr<xlsx::FileSource> source_;
  std::unique_ptr<xlsx::XlsxWorkbook> workbook_;
  std::string real_path_;
  std::string display_name_;
  int32_t active_ = -1;
};

}  // namespace

std::unique_ptr<Application> CreateXlsxApplication() { return std::make_unique<XlsxApplication>(); }

}  // namespace everysheet
