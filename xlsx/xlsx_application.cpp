#include "xlsx/xlsx_application.h"

#include "native/native_application.h"
#include "spreadsheet/workbook_checks.h"
#include "xlsx/xlsx_workbook.h"

namespace everysheet {
namespace {

struct XlsxEngine {
  using Workbook = xlsx::XlsxWorkbook;
  using Cell = xlsx::CellPosition;
  static constexpr SheetLimits kLimits = kOoxmlSheetLimits;
  static Cell CellAt(int32_t row, int32_t column) { return {row, column}; }
};

}  // namespace

std::unique_ptr<Application> CreateXlsxApplication() {
  return std::make_unique<NativeApplication<XlsxEngine>>();
}

}  // namespace everysheet
