#include "tests/fakes/console_child_windows.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string_view>

namespace everysheet::testing {
namespace {

constexpr DWORD kWait = 60'000;  // ms

using Handle = std::unique_ptr<void, HandleCloser>;

std::runtime_error Failure(const std::string& what) {
  return std::runtime_error(what + " (error " + std::to_string(GetLastError()) + ")");
}

// A console the events can be sent through, shared with the children; the one a program
// started from Linux has under wine takes none.
void UseAConsoleOfOurOwn() {
  static const bool made = [] {
    FreeConsole();
    return AllocConsole() != 0;
  }();
  if (!made) throw Failure("cannot make a console");
}

}  // namespace

DWORD InterruptChildWhenReady(const std::wstring& filter, const wchar_t* variable,
                              const std::wstring& value) {
  UseAConsoleOfOurOwn();
  static int children = 0;
  const std::wstring ready_name = L"Local\\everysheet-test-ready-" +
                                  std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(++children);
  const Handle ready(CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str()));
  if (!ready) throw Failure("cannot make the event the child sets");

  wchar_t self[32768];
  if (GetModuleFileNameW(nullptr, self, 32768) == 0) throw Failure("cannot name this program");
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=" + filter;
  if (!SetEnvironmentVariableW(variable, (ready_name + L"|" + value).c_str())) {
    throw Failure("cannot set the child's variable");
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  const BOOL ok = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                                 CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &started);
  SetEnvironmentVariableW(variable, nullptr);
  if (!ok) throw Failure("cannot start the child");
  const Handle thread(started.hThread);
  const Handle child(started.hProcess);

  const HANDLE waits[] = {ready.get(), child.get()};
  const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, kWait);
  if (woken == WAIT_OBJECT_0 + 1) {
    ADD_FAILURE() << "the child ended before it was ready";
  } else {
    if (woken != WAIT_OBJECT_0) ADD_FAILURE() << "the child was not ready in time";
    // Windows sends Ctrl+Break to a process group, wine only Ctrl+C.
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, started.dwProcessId) &&
        !GenerateConsoleCtrlEvent(CTRL_C_EVENT, started.dwProcessId)) {
      ADD_FAILURE() << "cannot send the child's group Ctrl+Break or Ctrl+C";
    }
    if (WaitForSingleObject(child.get(), kWait) != WAIT_OBJECT_0) {
      TerminateProcess(child.get(), 1);
      WaitForSingleObject(child.get(), kWait);
      ADD_FAILURE() << "the event did not end the child";
    }
  }
  DWORD code = 0;
  GetExitCodeProcess(child.get(), &code);
  return code;
}

std::optional<ConsoleChild> ConsoleChild::Of(const wchar_t* variable) {
  wchar_t text[32768];
  const DWORD length = GetEnvironmentVariableW(variable, text, 32768);
  if (length == 0 || length >= 32768) return std::nullopt;
  const std::wstring_view given(text, length);
  const size_t bar = given.find(L'|');
  if (bar == std::wstring_view::npos) throw std::runtime_error("the child's variable has no '|'");
  ConsoleChild child;
  child.ready_.reset(
      OpenEventW(EVENT_MODIFY_STATE, FALSE, std::wstring(given.substr(0, bar)).c_str()));
  if (!child.ready_) throw Failure("cannot open the event the parent waits for");
  child.value_ = given.substr(bar + 1);
  SetConsoleCtrlHandler(nullptr, FALSE);
  return child;
}

void ConsoleChild::SayReady() const { SetEvent(ready_.get()); }

}  // namespace everysheet::testing
