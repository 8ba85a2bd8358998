#include "tests/save/workbook_file_helpers.h"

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

}  // namespace everysheet::testing
