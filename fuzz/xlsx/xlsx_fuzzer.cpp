// Fuzz target for the native .xlsx engine: the input is taken as a package held in memory and
// goes through the shared driver (fuzz/workbook_fuzz_driver.h), writing A10 and B3.
#include <cstddef>
#include <cstdint>

#include "fuzz/workbook_fuzz_driver.h"
#include "xlsx/xlsx_workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using everysheet::xlsx::CellPosition;
  everysheet::fuzz::FuzzWorkbook<everysheet::xlsx::XlsxWorkbook, CellPosition>(
      data, size,
      {.file_name = "fuzz.xlsx",
       .read = {1, 1},
       .counted = {10, 1},
       .fixed = {3, 2},
       .fixed_text = " a&<b>\x01_x0041_ "});
  return 0;
}
