#include "batch/batch_run.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "batch/cell_edit.h"
#include "batch/cell_name.h"
#include "batch/integer_text.h"
#include "batch/value_text.h"
#include "util/error.h"

namespace everysheet {
namespace {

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

// Refuses the count on the active worksheet.
[[noreturn]] void RefuseCount(Application& application, const CountOutOfRange& error) {
  throw Error("工作表 '" + application.ActiveWorksheetName() + "' 的" + error.what());
}

// The text the cell shows now, to compare the new text with; nothing when the cell cannot be
// read or has no text (an error value), which no new text equals.
std::optional<std::string> CurrentText(Application& application, CellAddress cell) {
  try {
    return CellValueToText(application.ReadCell(cell.row, cell.column));
  } catch (const Error&) {
    return std::nullopt;  // writing the cell says what is wrong with it, if anything
  }
}

// Applies the host's operation to the cell of the active worksheet. A cell whose new text
// equals the text it shows is not written, so that its value keeps its type (a number stays a
// number). Returns whether the cell was written.
bool EditWorksheet(BatchHost& host, Application& application, CellAddress cell, int64_t& counter) {
  const int kind = host.OperationIndex();
  std::optional<std::string> old_text;
  std::string new_text;
  if (ReadsOldText(kind)) {
    old_text = CellValueToText(application.ReadCell(cell.row, cell.column));
    const std::string parameter1 = host.Parameter1();
    const std::string parameter2 =
        kind == static_cast<int>(CellEditKind::ReplaceText) ? host.Parameter2() : std::string();
    new_text = *ApplyCellEdit(kind, *old_text, parameter1, parameter2, counter);
  } else if (IsCounting(kind)) {
    try {
      new_text = *ApplyCellEdit(kind, {}, host.Parameter1(), {}, counter);
    } catch (const CountOutOfRange& error) {
      RefuseCount(application, error);
    }
    old_text = CurrentText(application, cell);
  } else {
    return false;
  }
  if (old_text == new_text) return false;
  application.WriteCell(cell.row, cell.column, new_text);
  return true;
}

// Refuses a count that would leave the 32-bit range on one of |worksheets|, before any of them
// is edited, naming the first worksheet where it would.
void CheckCountFits(Application& application, int kind, int64_t start, int32_t worksheets) {
  if (!IsCounting(kind) || worksheets < 1) return;
  const int64_t step = kind == static_cast<int>(CellEditKind::CountUp) ? 1 : -1;
  const int64_t last = start + step * (worksheets - 1);
  if (last >= std::numeric_limits<int32_t>::min() && last <= std::numeric_limits<int32_t>::max()) {
    return;
  }
  const int64_t end =
      step > 0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
  const auto worksheet = static_cast<int32_t>((end - start) * step + 2);
  application.ActivateWorksheet(worksheet);
  RefuseCount(application, CountOutOfRange(end + step));
}

}  // namespace

void RunBatchEdit(BatchHost& host, const ApplicationFactory& create_application) {
  ApplicationSession application(create_application());
  application->SetVisible(false);
  application->SetDisplayAlerts(false);
  application->OpenWorkbook(host.WorkbookFileName());
  host.ShowProgress(application->WorksheetCount());

  const int kind = host.OperationIndex();
  if (IsCounting(kind)) IntegerTextOrThrow(host.Parameter2());
  const CellAddress cell = DecodeCellName(host.CellName());
  int64_t counter = ParseIntegerText(host.Parameter2()).value_or(0);

  const int32_t worksheets = application->WorksheetCount();
  CheckCountFits(*application, kind, counter, worksheets);
  bool changed = false;
  for (int32_t k = 1; k <= worksheets; ++k) {
    host.SetProgress(k);
    host.ProcessMessages();
    application->ActivateWorksheet(k);
    changed = EditWorksheet(host, *application, cell, counter) || changed;
  }
  host.HideProgress();
  // A run that changed no cell leaves the file as it is, its modification time included.
  if (changed) application->SaveActiveWorkbook();
  host.ShowNotice(changed ? kCompletionNotice : kNothingChangedNotice);
  application.Quit();
}

}  // namespace everysheet
