#include "spreadsheet/default_application.h"

#include <utility>

#include "spreadsheet/engine_activity.h"
#include "spreadsheet/workbook_checks.h"
#include "spreadsheet/workbook_format.h"
#include "util/error.h"
#include "xlsx/xlsx_application.h"
#ifdef EVERYSHEET_HAVE_XLS
#include "xls/xls_application.h"
#endif
#ifdef EVERYSHEET_HAVE_LIBREOFFICE
#include "spreadsheet/libreoffice_module.h"
#endif
#ifdef EVERYSHEET_HAVE_EXCEL
#include "excel/excel_application.h"
#endif

namespace everysheet {
namespace {

constexpr const char kLibreOfficeMissing[] =
    "此版本的 everysheet 构建时没有包含 LibreOffice 引擎，无法编辑 .xls 等格式的工作簿";

// The built-in engine for an OLE2 file: BIFF8 workbooks are its own; it also gives the
// messages for encrypted, Excel 95 and damaged ones. (The Windows build has no .xls engine of
// its own: Excel edits those.)
std::unique_ptr<Application> CreateNativeLegacy() {
#ifdef EVERYSHEET_HAVE_XLS
  return CreateXlsApplication();
#else
  return CreateXlsxApplication();
#endif
}

bool IsBiff8(const std::string& path) {
#ifdef EVERYSHEET_HAVE_XLS
  return HoldsBiff8Workbook(path);
#else
  (void)path;
  return false;
#endif
}

constexpr const char kExcelMissing[] =
    "需要 Microsoft Excel，但这台电脑没有安装它（找不到 Excel.Application）";

std::unique_ptr<Application> CreateLibreOffice() {
#ifdef EVERYSHEET_HAVE_LIBREOFFICE
  if (!KeptLibreOfficeRunning()) ReportEngineActivity(EngineActivity::kStartingLibreOffice);
  return CreateLibreOfficeFromModule();
#else
  throw Error(kLibreOfficeMissing);
#endif
}

std::unique_ptr<Application> CreateExcel() {
#ifdef EVERYSHEET_HAVE_EXCEL
  if (!IsAutomationServerRegistered()) throw Error(kExcelMissing);
  return CreateExcelApplication();
#else
  throw Error("Microsoft Excel 只能在 Windows 上使用");
#endif
}

// For the formats no native engine edits: Excel where it is installed, else LibreOffice.
std::unique_ptr<Application> CreateForeign() {
#ifdef EVERYSHEET_HAVE_EXCEL
#ifdef EVERYSHEET_HAVE_LIBREOFFICE
  if (!IsAutomationServerRegistered()) return CreateLibreOffice();
#endif
  return CreateExcel();
#else
  return CreateLibreOffice();
#endif
}

// Stands for whichever engine the workbook needs: the engine is created when the workbook is
// opened, from the file's content, and the settings made before are handed on to it. With
// |native_only| the built-in engine for the format is taken, never LibreOffice.
class AutoApplication final : public Application {
 public:
  explicit AutoApplication(bool native_only) : native_only_(native_only) {}

  void SetVisible(bool visible) override { visible_ = visible; }
  void SetDisplayAlerts(bool display_alerts) override { display_alerts_ = display_alerts; }

  void OpenWorkbook(const std::string& path) override {
    if (engine_) {
      engine_->OpenWorkbook(path);
      return;
    }
    // The checks come first: a pipe named like a workbook would block the look at its content.
    switch (SniffWorkbookFormat(CheckWorkbookFile(path).real_path)) {
      case WorkbookFormat::kOpenDocument:
      case WorkbookFormat::kFlatOpenDocument:
        engine_ = native_only_ ? CreateXlsxApplication() : CreateForeign();
        break;
      case WorkbookFormat::kOle2:
        engine_ = native_only_ || IsBiff8(path) ? CreateNativeLegacy() : CreateForeign();
        break;
      default:
        // The native engine also gives the messages for missing, encrypted and foreign files.
        engine_ = CreateXlsxApplication();
        break;
    }
    engine_->SetVisible(visible_);
    engine_->SetDisplayAlerts(display_alerts_);
    engine_->OpenWorkbook(path);
  }

  int32_t WorksheetCount() override { return Active().WorksheetCount(); }
  void ActivateWorksheet(int32_t index) override { Active().ActivateWorksheet(index); }
  std::string ActiveWorksheetName() override { return Active().ActiveWorksheetName(); }
  CellValue ReadCell(int32_t row, int32_t column) override {
    return Active().ReadCell(row, column);
  }
  void WriteCell(int32_t row, int32_t column, const std::string& text) override {
    Active().WriteCell(row, column, text);
  }
  void SaveActiveWorkbook() override { Active().SaveActiveWorkbook(); }
  void Quit() override {
    if (engine_) engine_->Quit();
  }

 private:
  Application& Active() {
    if (!engine_) ThrowNoOpenWorkbook();
    return *engine_;
  }

  bool native_only_ = false;
  bool visible_ = true;
  bool display_alerts_ = true;
  std::unique_ptr<Application> engine_;
};

}  // namespace

EngineSession::EngineSession() {
#ifdef EVERYSHEET_HAVE_LIBREOFFICE
  KeepLibreOffice(true);
#endif
}

EngineSession::~EngineSession() {
#ifdef EVERYSHEET_HAVE_LIBREOFFICE
  KeepLibreOffice(false);
#endif
}

std::optional<Engine> ParseEngineName(std::string_view name) {
  if (name == "auto") return Engine::kAuto;
  if (name == "native") return Engine::kNative;
  if (name == "libreoffice") return Engine::kLibreOffice;
  if (name == "excel") return Engine::kExcel;
  return std::nullopt;
}

std::vector<Engine> BuiltEngines() {
  std::vector<Engine> engines = {Engine::kAuto, Engine::kNative};
#ifdef EVERYSHEET_HAVE_LIBREOFFICE
  engines.push_back(Engine::kLibreOffice);
#endif
#ifdef EVERYSHEET_HAVE_EXCEL
  engines.push_back(Engine::kExcel);
#endif
  return engines;
}

ApplicationFactory MakeApplicationFactory(Engine engine) {
  switch (engine) {
    case Engine::kNative:
      return [] { return std::make_unique<AutoApplication>(true); };
    case Engine::kLibreOffice:
      return CreateLibreOffice;
    case Engine::kExcel:
      return CreateExcel;
    case Engine::kAuto:
      break;
  }
  return [] { return std::make_unique<AutoApplication>(false); };
}

}  // namespace everysheet
