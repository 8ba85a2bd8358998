// On Windows the user's "signals" are the console's Ctrl+C, Ctrl+Break and close events: a
// save's temporary file is removed, then the program ends as the system's own handler ends it,
// with STATUS_CONTROL_C_EXIT (which wine's handler does not give: it ends with 0, "success").
// While an engine holds an OrderlyEnd, the handler first asks the run to stop and waits for the
// engine to quit its program: Excel, started for the run, would otherwise stay behind, unseen,
// holding the workbook open. The system ends a program that takes longer than about 5 s over
// the close, logoff and shutdown events, so the wait for those is shorter.
// The pending temporary is named by its full path (UTF-8); the folder descriptor is not used.
#include "save/interrupt_windows.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "save/interrupt.h"
#include "util/wide_text.h"

namespace everysheet {
namespace {

wchar_t pending_path[32768];
std::atomic<bool> pending{false};
std::atomic<int> orderly_ends{0};
std::atomic<bool> requested{false};
HANDLE ended = nullptr;  // set once no OrderlyEnd is held after a request
std::atomic<void (*)()> before_exit{nullptr};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  // The request first: an engine letting go meanwhile then sees it, and sets |ended|.
  if (!requested.exchange(true) && orderly_ends.load() > 0 && ended != nullptr) {
    const bool asked = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    WaitForSingleObject(ended, asked ? 30'000 : 4'000);
  }
  if (pending.exchange(false)) DeleteFileW(pending_path);
  if (void (*cleanup)() = before_exit.load()) cleanup();
  // Not ExitProcess: the other threads stop wherever they are, perhaps holding the C runtime's
  // locks, which its exit would then wait for.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  return TRUE;
}

}  // namespace

void InstallInterruptHandlers() {
  ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void SetBeforeConsoleExit(void (*cleanup)()) { before_exit = cleanup; }

OrderlyEnd::OrderlyEnd() { ++orderly_ends; }

OrderlyEnd::~OrderlyEnd() {
  if (--orderly_ends == 0 && requested.load() && ended != nullptr) SetEvent(ended);
}

bool InterruptRequested() { return requested.load(); }

namespace save_internal {

void SetPendingTemporary(int, const char* name) {
  pending = false;
  const std::wstring path = WideFromUtf8(name);
  if (path.size() >= sizeof pending_path / sizeof pending_path[0]) return;
  path.copy(pending_path, path.size());
  pending_path[path.size()] = L'\0';
  pending = true;
}

void ClearPendingTemporary() { pending = false; }

}  // namespace save_internal
}  // namespace everysheet
