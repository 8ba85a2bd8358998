#include "batch/batch_run.h"

#include <memory>
#include <utility>

#include "batch/cell_edit.h"
#include "batch/cell_name.h"
#include "batch/integer_text.h"
#include "batch/value_text.h"

namespace everysheet {
namespace {

bool IsCounting(int kind) {
  return kind == static_cast<int>(CellEditKind::CountUp) ||
         kind == static_cast<int>(CellEditKind::CountDown);
}

// Owns the application for the run: whatever way the run ends, the application is told to
// quit. On the failure path a second failure while quitting is not allowed to hide the first.
class ApplicationSession {
 public:
  explicit ApplicationSession(std::unique_ptr<Application> application)
      : application_(std::move(application)) {}
  ApplicationSession(const ApplicationSession&) = delete;
  ApplicationSession& operator=(const ApplicationSession&) = delete;
  ~ApplicationSession() {
    if (!application_) return;
    try {
      application_->Quit();
    } catch (...) {
    }
  }

  Application& operator*() { return *application_; }
  Application* operator->() { return application_.get(); }

  // The normal way out: quit and report it if quitting fails.
  void Quit() {
    std::unique_ptr<Application> application = std::move(application_);
    application->Quit();
  }

 private:
  std::unique_ptr<Application> application_;
};

void EditWorksheet(BatchHost& host, Application& application, CellAddress cell, int32_t& counter) {
  const int kind = host.OperationIndex();
  if (ReadsOldText(kind)) {
    const std::string old_text = CellValueToText(application.ReadCell(cell.row, cell.column));
    const std::string parameter1 = host.Parameter1();
    const std::string parameter2 =
        kind == static_cast<int>(CellEditKind::ReplaceText) ? host.Parameter2() : std::string();
    application.WriteCell(cell.row, cell.column,
                          *ApplyCellEdit(kind, old_text, parameter1, parameter2, counter));
  } else if (IsCounting(kind)) {
    const std::string text = *ApplyCellEdit(kind, {}, host.Parameter1(), {}, counter);
    application.WriteCell(cell.row, cell.column, text);
  }
}

}  // namespace

void RunBatchEdit(BatchHost& host, const ApplicationFactory& create_application) {
  ApplicationSession application(create_application());
  application->SetVisible(false);
  application->SetDisplayAlerts(false);
  application->OpenWorkbook(host.WorkbookFileName());
  host.ShowProgress(application->WorksheetCount());

  if (IsCounting(host.OperationIndex())) IntegerTextOrThrow(host.Parameter2());
  const CellAddress cell = DecodeCellName(host.CellName());
  int32_t counter = ParseIntegerText(host.Parameter2()).value_or(0);

  const int32_t worksheets = application->WorksheetCount();
  for (int32_t k = 1; k <= worksheets; ++k) {
    host.SetProgress(k);
    host.ProcessMessages();
    application->ActivateWorksheet(k);
    EditWorksheet(host, *application, cell, counter);
  }
  host.HideProgress();
  application->SaveActiveWorkbook();
  host.ShowNotice(kCompletionNotice);
  application.Quit();
}

}  // namespace everysheet
