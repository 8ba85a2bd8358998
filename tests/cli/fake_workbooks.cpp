/*
 * Stands in for a spreadsheet application by editing worksheets held in memory. Opening copies a
 * workbook out of the shared FakeDisk, reads and writes touch that copy, and only saving puts it
 * back, so unsaved edits never show on the disk. A caller opens a workbook, activates a worksheet,
 * then uses its cells.
 */
#include "tests/cli/fake_workbooks.h"

#include "util/error.h"

namespace everysheet::cli::testing {

FakeApplication::FakeApplication(std::shared_ptr<FakeDisk> disk) : disk_(std::move(disk)) {
  ++disk_->live_applications;
}

FakeApplication::~FakeApplication() { --disk_->live_applications; }

void FakeApplication::OpenWorkbook(const std::string& path) {
  auto it = disk_->files.find(path);
  if (it == disk_->files.end()) throw Error("找不到文件 " + path);
  path_ = path;
  open_ = it->second;
}

void FakeApplication::ActivateWorksheet(int32_t index) {
  if (index < 1 || index > WorksheetCount()) throw Error("no such worksheet");
  active_ = index;
}

CellValue FakeApplication::ReadCell(int32_t row, int32_t column) {
  CheckCell(row, column);
  auto& cells = Active().cells;
  auto it = cells.find({row, column});
  return it == cells.end() ? CellValue::Empty() : it->second;
}

void FakeApplication::WriteCell(int32_t row, int32_t column, const std::string& text) {
  CheckCell(row, column);
  Active().cells[{row, column}] = CellValue::Text(text);
}

void FakeApplication::SaveActiveWorkbook() {
  disk_->files[path_] = open_;
  ++disk_->saves[path_];
}

// Worksheets count from 1, so index 1 is element 0. Before the first ActivateWorksheet, active_ is
// 0 and at() throws std::out_of_range.
FakeWorksheet& FakeApplication::Active() { return open_.at(static_cast<size_t>(active_ - 1)); }

void FakeApplication::CheckCell(int32_t row, int32_t column) {
  if (row < 1 || column < 1) throw Error("单元格 行 " + std::to_string(row) + " 不存在");
}

// An engine is recorded when its factory is asked for, not when an application is made.
std::function<ApplicationFactory(Engine)> FakeFactories(std::shared_ptr<FakeDisk> disk) {
  return [disk](Engine engine) -> ApplicationFactory {
    disk->engines_asked_for.push_back(engine);
    return [disk] { return std::make_unique<FakeApplication>(disk); };
  };
}

}  // namespace everysheet::cli::testing
