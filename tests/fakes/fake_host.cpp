#include "tests/fakes/fake_host.h"

#include <utility>

namespace everysheet::testing {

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

std::vector<std::string> FakeHost::Notices() const {
  std::vector<std::string> notices;
  for (const std::string& event : events) {
    if (event.starts_with("notice:")) notices.push_back(event.substr(7));
  }
  return notices;
}

FakeHost HostFor(std::string file_name, int operation, std::string parameter1,
                 std::string parameter2, std::string cell_name) {
  FakeHost host;
  host.file_name = std::move(file_name);
  host.operation = operation;
  host.parameter1 = std::move(parameter1);
  host.parameter2 = std::move(parameter2);
  host.cell_name = std::move(cell_name);
  return host;
}

}  // namespace everysheet::testing
