#include "win32/about_entry.h"

// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <string>

#include "util/about.h"
#include "util/wide_text.h"

namespace everysheet::win32 {
namespace {

constexpr UINT_PTR kSubclassId = 0xAB0;

LRESULT CALLBACK AboutProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                DWORD_PTR) {
  if (message == WM_SYSCOMMAND && (wparam & 0xFFF0) == kAboutCommand) {
    const std::wstring text = WideFromUtf8(VersionText("everysheet"));
    MessageBoxW(window, text.c_str(), L"关于 everysheet", MB_OK | MB_ICONINFORMATION);
    return 0;
  }
  if (message == WM_NCDESTROY) RemoveWindowSubclass(window, &AboutProcedure, kSubclassId);
  return DefSubclassProc(window, message, wparam, lparam);
}

}  // namespace

void AddAboutEntry(HWND window) {
  HMENU menu = GetSystemMenu(window, FALSE);
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, kAboutCommand, L"关于 everysheet(&A)...");
  SetWindowSubclass(window, &AboutProcedure, kSubclassId, 0);
}

}  // namespace everysheet::win32
