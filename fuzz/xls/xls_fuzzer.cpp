// Fuzz target for the native .xls engine: a compound file held in memory is opened, its
// worksheets read and written, the result saved and opened again. Failures that carry a user's
// message are the expected outcome for broken input; anything else (a crash, another exception,
// a saved file that does not read back what was written) is a bug.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/error.h"
#include "xls/xls_workbook.h"
#include "xlsx/byte_io.h"

namespace {

using everysheet::CellValue;
using everysheet::Error;
using everysheet::xls::XlsWorkbook;
using everysheet::xlsx::MemorySink;
using everysheet::xlsx::MemorySource;

constexpr int kMaxSheets = 8;

std::string TextFor(int32_t k) { return "第" + std::to_string(k + 1) + "周"; }

bool WriteAndSave(std::string_view bytes, MemorySink& sink, int32_t& sheets) {
  try {
    MemorySource source(bytes);
    XlsWorkbook book(source, "fuzz.xls");
    sheets = std::min(book.WorksheetCount(), kMaxSheets);
    for (int32_t k = 0; k < sheets; ++k) {
      try {
        book.ReadCell(k, {0, 0});
        book.ReadCell(k, {6, 2});
      } catch (const Error&) {
      }
      book.WriteCell(k, {6, 2}, TextFor(k));
      book.WriteCell(k, {0, 0}, std::string(300, 'x') + "汉");
    }
    book.Save(sink);
    MemorySource written(sink.bytes());
    book.CheckSaved(written);
    return true;
  } catch (const Error&) {
    return false;
  }
}

void CheckReadsBack(const std::string& saved_bytes, int32_t sheets) {
  try {
    MemorySource saved(saved_bytes);
    XlsWorkbook again(saved, "fuzz.xls");
    if (again.WorksheetCount() < sheets) std::abort();
    for (int32_t k = 0; k < sheets; ++k) {
      if (!(again.ReadCell(k, {6, 2}) == CellValue::Text(TextFor(k))) ||
          !(again.ReadCell(k, {0, 0}) == CellValue::Text(std::string(300, 'x') + "汉"))) {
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
