// Fuzz target for the native .xls engine: the input is taken as a compound file held in memory
// and goes through the shared driver (fuzz/workbook_fuzz_driver.h), writing C7 and A1 (a long
// text that cannot be stored in 8-bit characters).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/workbook_fuzz_driver.h"
#include "xls/xls_workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string kLongText = std::string(300, 'x') + "汉";
  everysheet::fuzz::FuzzWorkbook<everysheet::xls::XlsWorkbook, everysheet::xls::CellSpot>(
      data, size,
      {.file_name = "fuzz.xls",
       .read = {0, 0},
       .counted = {6, 2},
       .fixed = {0, 0},
       .fixed_text = kLongText});
  return 0;
}
