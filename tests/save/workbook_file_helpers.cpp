#include "tests/save/workbook_file_helpers.h"

#include "tests/fakes/test_files.h"

namespace everysheet::testing {

std::string Content(const WorkbookFile& file) {
  std::string bytes(file.Size(), '\0');
  bytes.resize(file.ReadAt(0, bytes.data(), bytes.size()));
  return bytes;
}

std::function<void(NewWorkbookContent&)> Writes(const std::string& bytes) {
  return [bytes](NewWorkbookContent& out) {
    const size_t half = bytes.size() / 2;
    out.WriteAt(half, bytes.data() + half, bytes.size() - half);
    out.WriteAt(0, bytes.data(), half);
  };
}

void WorkbookFileTest::SetUp() {
  root_ = FreshTestFolder("everysheet-save");
  folder_ = root_ / PathOf("工作簿");
  std::filesystem::create_directories(folder_);
  book_ = folder_ / PathOf(kName);
  path_ = Utf8(book_);
  WriteFile(book_, "old content");
}

void WorkbookFileTest::TearDown() { std::filesystem::remove_all(root_); }

}  // namespace everysheet::testing
