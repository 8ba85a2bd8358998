#include "tests/batch/fake_application.h"

#include "util/error.h"

namespace everysheet::testing {

FakeApplication::FakeApplication(std::shared_ptr<FakeWorkbook> book) : book_(std::move(book)) {
  ++book_->live_applications;
}

FakeApplication::~FakeApplication() { --book_->live_applications; }

void FakeApplication::Log(std::string call) {
  book_->calls.push_back(call);
  if (!book_->fault_at.empty() && call == book_->fault_at) throw Error(book_->fault_message);
}

void FakeApplication::SetVisible(bool visible) {
  Log(std::string("Visible(") + (visible ? "true" : "false") + ")");
}

void FakeApplication::SetDisplayAlerts(bool display_alerts) {
  Log(std::string("DisplayAlerts(") + (display_alerts ? "true" : "false") + ")");
}

void FakeApplication::OpenWorkbook(const std::string& path) {
  Log("Open(" + path + ")");
  if (path != book_->path) throw Error("找不到工作簿文件 '" + path + "'");
  open_ = book_->worksheets;
  is_open_ = true;
}

int32_t FakeApplication::WorksheetCount() {
  Log("Count");
  return static_cast<int32_t>(open_.size());
}

void FakeApplication::ActivateWorksheet(int32_t index) {
  Log("Activate(" + std::to_string(index) + ")");
  if (index < 1 || index > static_cast<int32_t>(open_.size())) throw Error("no such worksheet");
  active_ = index;
}

std::string FakeApplication::ActiveWorksheetName() {
  return open_.at(static_cast<size_t>(active_ - 1)).name;
}

CellValue FakeApplication::ReadCell(int32_t row, int32_t column) {
  Log("Read(" + std::to_string(row) + "," + std::to_string(column) + ")");
  if (row < 1 || column < 1) throw Error("bad cell");
  auto& cells = open_.at(static_cast<size_t>(active_ - 1)).cells;
  auto it = cells.find({row, column});
  return it == cells.end() ? CellValue::Empty() : it->second;
}

void FakeApplication::WriteCell(int32_t row, int32_t column, const std::string& text) {
  Log("Write(" + std::to_string(row) + "," + std::to_string(column) + "," + text + ")");
  if (row < 1 || column < 1) throw Error("bad cell");
  open_.at(static_cast<size_t>(active_ - 1)).cells[{row, column}] = CellValue::Text(text);
}

void FakeApplication::SaveActiveWorkbook() {
  Log("Save");
  if (!is_open_) throw Error("nothing open");
  book_->worksheets = open_;
  ++book_->saves;
}

void FakeApplication::Quit() {
  ++book_->quits;
  Log("Quit");
}

ApplicationFactory FakeFactory(std::shared_ptr<FakeWorkbook> book) {
  return [book]() -> std::unique_ptr<Application> {
    book->calls.push_back("Create");
    if (book->fault_at == "Create") throw Error(book->fault_message);
    return std::make_unique<FakeApplication>(book);
  };
}

std::string FakeHost::WorkbookFileName() {
  ++reads["file"];
  return file_name;
}

int FakeHost::OperationIndex() {
  ++reads["operation"];
  return operation;
}

std::string FakeHost::Parameter1() {
  ++reads["parameter1"];
  return parameter1;
}

std::string FakeHost::Parameter2() {
  ++reads["parameter2"];
  return parameter2;
}

std::string FakeHost::CellName() {
  ++reads["cell"];
  return cell_name;
}

void FakeHost::ShowProgress(int32_t maximum) {
  events.push_back("show(" + std::to_string(maximum) + ")");
}

void FakeHost::SetProgress(int32_t position) {
  position_ = position;
  events.push_back("set(" + std::to_string(position) + ")");
}

void FakeHost::HideProgress() { events.push_back("hide"); }

void FakeHost::ProcessMessages() {
  events.push_back("messages");
  if (on_process_messages) on_process_messages(*this, position_);
}

void FakeHost::ShowNotice(const std::string& text) { events.push_back("notice:" + text); }

}  // namespace everysheet::testing
