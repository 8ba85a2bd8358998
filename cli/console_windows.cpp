#include "cli/console_windows.h"

#include <windows.h>

#include <atomic>

#include "save/interrupt_windows.h"

namespace everysheet::cli {
namespace {

// What the console had when the program started; 0 where it was not a console.
UINT input_code_page = 0;
UINT output_code_page = 0;
struct HandleMode {
  DWORD handle;
  DWORD mode;
  bool console;
};
HandleMode modes[] = {{STD_OUTPUT_HANDLE, 0, false}, {STD_ERROR_HANDLE, 0, false}};
std::atomic<bool> restored{false};

// Once, from whichever way out comes first.
void Restore() {
  if (restored.exchange(true)) return;
  for (const HandleMode& saved : modes) {
    if (saved.console) SetConsoleMode(GetStdHandle(saved.handle), saved.mode);
  }
  if (output_code_page != 0) SetConsoleOutputCP(output_code_page);
  if (input_code_page != 0) SetConsoleCP(input_code_page);
}

}  // namespace

ConsoleSession::ConsoleSession() {
  input_code_page = GetConsoleCP();
  output_code_page = GetConsoleOutputCP();
  for (HandleMode& saved : modes) {
    saved.console = GetConsoleMode(GetStdHandle(saved.handle), &saved.mode) != 0;
  }
  SetBeforeConsoleExit(&Restore);
  if (output_code_page != 0) SetConsoleOutputCP(CP_UTF8);
}

ConsoleSession::~ConsoleSession() {
  SetBeforeConsoleExit(nullptr);
  Restore();
}

}  // namespace everysheet::cli
