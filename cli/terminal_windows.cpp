#include <io.h>
#include <windows.h>

#include "cli/terminal_host.h"

namespace everysheet::cli {

// A console that understands the escape sequences the bar is drawn with (Windows 10 on).
bool IsInteractiveTerminal(int fd) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) return false;
  return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace everysheet::cli
