// On Windows the user's "signals" are the console's Ctrl+C, Ctrl+Break and close events: a
// save's temporary file is removed, then the program ends as the system's own handler ends it,
// with STATUS_CONTROL_C_EXIT (which wine's handler does not give: it ends with 0, "success").
// The pending temporary is named by its full path (UTF-8); the folder descriptor is not used.
#include <windows.h>

#include <atomic>
#include <string>

#include "save/interrupt.h"
#include "util/wide_text.h"

namespace everysheet {
namespace {

wchar_t pending_path[32768];
std::atomic<bool> pending{false};

BOOL WINAPI OnConsoleEvent(DWORD) {
  if (pending.exchange(false)) DeleteFileW(pending_path);
  // Not ExitProcess: the other threads stop wherever they are, perhaps holding the C runtime's
  // locks, which its exit would then wait for.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  return TRUE;
}

}  // namespace

void InstallInterruptHandlers() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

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
