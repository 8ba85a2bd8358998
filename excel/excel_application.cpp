#include "excel/excel_application.h"

#include <windows.h>

#include <memory>

#include "excel/automation.h"
#include "save/interrupt.h"
#include "util/error.h"
#include "util/wide_text.h"

namespace everysheet {
namespace {

using excel::Argument;
using excel::Call;
using excel::CallKind;
using excel::Dispatch;
using excel::Variant;

// Excel's error values arrive as VT_ERROR with these codes (2042 is #N/A).
const char* ErrorValueCode(SCODE code) {
  switch (code & 0xFFFF) {
    case 2000:
      return "#NULL!";
    case 2007:
      return "#DIV/0!";
    case 2015:
      return "#VALUE!";
    case 2023:
      return "#REF!";
    case 2029:
      return "#NAME?";
    case 2036:
      return "#NUM!";
    case 2042:
      return "#N/A";
    default:
      return "#ERROR";
  }
}

// An OLE date counts days from 1899-12-30; the 1900 date system counts from 1900-01-01 as 1
// and has a 1900-02-29 (60), so the two agree from 1900-03-01 on.
double SerialOfOleDate(double date) { return date < 61 && date >= 1 ? date - 1 : date; }

CellValue CellValueOf(const VARIANT& value) {
  switch (value.vt) {
    case VT_EMPTY:
      return CellValue::Empty();
    case VT_BSTR:
      return CellValue::Text(
          value.bstrVal ? Utf8FromWide({value.bstrVal, SysStringLen(value.bstrVal)}) : "");
    case VT_R8:
      return CellValue::Number(value.dblVal);
    case VT_R4:
      return CellValue::Number(value.fltVal);
    case VT_I2:
      return CellValue::Number(value.iVal);
    case VT_I4:
      return CellValue::Number(value.lVal);
    case VT_CY:
      return CellValue::Number(static_cast<double>(value.cyVal.int64) / 10000.0);
    case VT_DATE:
      return CellValue::Date(SerialOfOleDate(value.date));
    case VT_BOOL:
      return CellValue::Boolean(value.boolVal != VARIANT_FALSE);
    case VT_ERROR:
      return CellValue::ErrorValue(ErrorValueCode(value.scode));
    default:
      return CellValue::Null();
  }
}

// Each member below is reached by name at the moment it is used, in the order and with the
// argument types a batch run's calls have always had; nothing is cached between calls.
class ExcelApplication final : public Application {
 public:
  explicit ExcelApplication(Dispatch application) : application_(std::move(application)) {}
  ~ExcelApplication() override {
    try {
      Quit();
    } catch (...) {
    }
  }

  void SetVisible(bool visible) override {
    Call(application_, "Visible", CallKind::kPropertyPut, {Argument::Boolean(visible)}, nullptr);
  }

  void SetDisplayAlerts(bool display_alerts) override {
    Call(application_, "DisplayAlerts", CallKind::kPropertyPut, {Argument::Boolean(display_alerts)},
         nullptr);
  }

  void OpenWorkbook(const std::string& path) override {
    Variant workbooks;
    Call(application_, "WorkBooks", CallKind::kFunction, {}, &workbooks);
    // Excel resolves a relative name against its own folder, not the user's.
    Call(workbooks.TakeDispatch(), "Open", CallKind::kMethod, {Argument::Text(FullPath(path))},
         nullptr);
  }

  int32_t WorksheetCount() override {
    Variant worksheets;
    Call(application_, "WorkSheets", CallKind::kFunction, {}, &worksheets);
    Variant count;
    Call(worksheets.TakeDispatch(), "count", CallKind::kFunction, {}, &count);
    Variant number;
    if (FAILED(VariantChangeType(number.get(), count.get(), 0, VT_I4))) {
      throw Error("无效的变量类型转换");
    }
    return (*number).lVal;
  }

  void ActivateWorksheet(int32_t index) override {
    Variant worksheet;
    Call(application_, "WorkSheets", CallKind::kPropertyGet, {Argument::Int32(index)}, &worksheet);
    Call(worksheet.TakeDispatch(), "Activate", CallKind::kMethod, {}, nullptr);
  }

  // Asked by the dry run only.
  std::string ActiveWorksheetName() override {
    Variant sheet;
    Call(application_, "ActiveSheet", CallKind::kFunction, {}, &sheet);
    Variant name;
    Call(sheet.TakeDispatch(), "Name", CallKind::kFunction, {}, &name);
    return CellValueToName(*name);
  }

  CellValue ReadCell(int32_t row, int32_t column) override {
    Variant value;
    Call(Cell(row, column), "Value", CallKind::kFunction, {}, &value);
    return CellValueOf(*value);
  }

  void WriteCell(int32_t row, int32_t column, const std::string& text) override {
    Call(Cell(row, column), "Value", CallKind::kPropertyPut, {Argument::Text(text)}, nullptr);
  }

  void SaveActiveWorkbook() override {
    Variant workbook;
    Call(application_, "activeworkbook", CallKind::kFunction, {}, &workbook);
    Call(workbook.TakeDispatch(), "save", CallKind::kMethod, {}, nullptr);
  }

  // Quits once; the reference is released however the call ends, and then the program may end.
  void Quit() override {
    if (application_.get() == nullptr) return;
    const std::unique_ptr<OrderlyEnd> ending = std::move(orderly_end_);
    Dispatch application = std::move(application_);
    Call(application, "Quit", CallKind::kMethod, {}, nullptr);
  }

 private:
  // Excel runs apart from this program: a console event must not end it before Excel is told
  // to quit.
  std::unique_ptr<OrderlyEnd> orderly_end_ = std::make_unique<OrderlyEnd>();

  Dispatch Cell(int32_t row, int32_t column) {
    Variant cell;
    Call(application_, "Cells", CallKind::kPropertyGet,
         {Argument::Int32ByRef(row), Argument::Int32ByRef(column)}, &cell);
    return cell.TakeDispatch();
  }

  static std::string CellValueToName(const VARIANT& value) {
    if (value.vt != VT_BSTR || value.bstrVal == nullptr) return {};
    return Utf8FromWide({value.bstrVal, SysStringLen(value.bstrVal)});
  }

  static std::string FullPath(const std::string& path) {
    const std::wstring wide = WideFromUtf8(path);
    if (wide.empty()) return path;
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return path;
    full.resize(length);
    return Utf8FromWide(full);
  }

  Dispatch application_;
};

}  // namespace

std::unique_ptr<Application> CreateExcelApplication(const std::string& prog_id) {
  return std::make_unique<ExcelApplication>(Dispatch::Create(WideFromUtf8(prog_id)));
}

bool IsAutomationServerRegistered(const std::string& prog_id) {
  CLSID clsid;
  return SUCCEEDED(CLSIDFromProgID(WideFromUtf8(prog_id).c_str(), &clsid));
}

}  // namespace everysheet
