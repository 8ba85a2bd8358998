// Fuzz target for the native engine: a package held in memory is opened, its worksheets read
// and written, the result saved and opened again. Failures that carry a user's message are the
// expected outcome for broken input; anything else (a crash, another exception, a saved package
// that does not read back what was written) is a bug.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/error.h"
#include "xlsx/byte_io.h"
#include "xlsx/xlsx_workbook.h"

namespace {

using everysheet::CellValue;
using everysheet::Error;
using everysheet::xlsx::MemorySink;
using everysheet::xlsx::MemorySource;
using everysheet::xlsx::XlsxWorkbook;

constexpr int kMaxSheets = 8;

// Opens, reads, writes and saves; a refusal (Error) of the input ends it early.
bool WriteAndSave(std::string_view bytes, MemorySink& sink, int32_t& sheets) {
  try {
    MemorySource source(bytes);
    XlsxWorkbook book(source, "fuzz.xlsx");
    sheets = std::min(book.WorksheetCount(), kMaxSheets);
    for (int32_t k = 0; k < sheets; ++k) {
      try {
        book.ReadCell(k, {1, 1});
        book.ReadCell(k, {10, 1});
      } catch (const Error&) {
      }
      book.WriteCell(k, {10, 1}, "第" + std::to_string(k + 1) + "周");
      book.WriteCell(k, {3, 2}, " a&<b>\x01_x0041_ ");
    }
    book.Save(sink);
    MemorySource written(sink.bytes());
    book.CheckSaved(written);
    return true;
  } catch (const Error&) {
    return false;
  }
}

// What the engine saved must open again and hold what was written: no Error is allowed here.
void CheckReadsBack(const std::string& saved_bytes, int32_t sheets) {
  try {
    MemorySource saved(saved_bytes);
    XlsxWorkbook again(saved, "fuzz.xlsx");
    if (again.WorksheetCount() < sheets) std::abort();
    for (int32_t k = 0; k < sheets; ++k) {
      if (!(again.ReadCell(k, {10, 1}) == CellValue::Text("第" + std::to_string(k + 1) + "周")) ||
          !(again.ReadCell(k, {3, 2}) == CellValue::Text(" a&<b>\x01_x0041_ "))) {
        std::abort();
      }
    }
  } catch (const Error&) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemorySink sink;
  int32_t sheets = 0;
  if (WriteAndSave(std::string_view(reinterpret_cast<const char*>(data), size), sink, sheets)) {
    CheckReadsBack(sink.bytes(), sheets);
  }
  return 0;
}
