// An in-memory spreadsheet application and a scripted host for driving the batch run.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "batch/batch_host.h"
#include "spreadsheet/application.h"

namespace everysheet::testing {

struct FakeWorksheet {
  std::string name;
  std::map<std::pair<int32_t, int32_t>, CellValue> cells;  // (row, column)
};

// The state of the fake application, shared with the test so it survives the run.
struct FakeWorkbook {
  std::string path;                       // the file the workbook lives in
  std::vector<FakeWorksheet> worksheets;  // as saved: changed only by SaveActiveWorkbook
  std::vector<std::string> calls;         // every call, e.g. "Open(book.xlsx)", "Read(10,1)"
  int saves = 0;
  int quits = 0;
  int live_applications = 0;
  // A call whose log entry equals this throws an Error with |fault_message|.
  std::string fault_at;
  std::string fault_message = "fault";
};

class FakeApplication final : public Application {
 public:
  explicit FakeApplication(std::shared_ptr<FakeWorkbook> book);
  ~FakeApplication() override;

  void SetVisible(bool visible) override;
  void SetDisplayAlerts(bool display_alerts) override;
  void OpenWorkbook(const std::string& path) override;
  int32_t WorksheetCount() override;
  void ActivateWorksheet(int32_t index) override;
  std::string ActiveWorksheetName() override;
  CellValue ReadCell(int32_t row, int32_t column) override;
  void WriteCell(int32_t row, int32_t column, const std::string& text) override;
  void SaveActiveWorkbook() override;
  void Quit() override;

 private:
  void Log(std::string call);

  std::shared_ptr<FakeWorkbook> book_;
  std::vector<FakeWorksheet> open_;  // the workbook in memory, unsaved edits included
  bool is_open_ = false;
  int32_t active_ = 0;
};

ApplicationFactory FakeFactory(std::shared_ptr<FakeWorkbook> book);

// A host whose inputs the test sets, and may change while the run goes on.
class FakeHost final : public BatchHost {
 public:
  std::string file_name = "book.xlsx";
  int operation = -1;
  std::string parameter1;
  std::string parameter2;
  std::string cell_name = "A10";
  // Called at every ProcessMessages with the worksheet number about to be processed.
  std::function<void(FakeHost&, int32_t)> on_process_messages;

  std::vector<std::string> events;   // "show(3)", "set(1)", "messages", "hide", "notice:…"
  std::map<std::string, int> reads;  // how often each input was read, by input name

  std::string WorkbookFileName() override;
  int OperationIndex() override;
  std::string Parameter1() override;
  std::string Parameter2() override;
  std::string CellName() override;
  void ShowProgress(int32_t maximum) override;
  void SetProgress(int32_t position) override;
  void HideProgress() override;
  void ProcessMessages() override;
  void ShowNotice(const std::string& text) override;

 private:
  int32_t position_ = 0;
};

}  // namespace everysheet::testing
