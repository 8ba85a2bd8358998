// What the window check asks of the Win32 windows that a display server cannot tell: the texts
// of a window's controls, and a polite request to close.
//   window_probe texts TITLE   prints the class and text of each control of the top-level
//                              window captioned TITLE, one per line (UTF-8); status 1 when no
//                              such window is up
//   window_probe close TITLE   asks that window to close, as its close button does
#include <windows.h>

#include <cstdio>
#include <string>

#include "util/wide_text.h"

namespace {

struct Search {
  std::wstring title;
  HWND found = nullptr;
};

BOOL CALLBACK Match(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  wchar_t text[512];
  GetWindowTextW(window, text, 512);
  if (IsWindowVisible(window) && search->title == text) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

void Print(const std::string& line) {
  DWORD written = 0;
  const std::string out = line + "\n";
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written,
            nullptr);
}

BOOL CALLBACK PrintControl(HWND control, LPARAM) {
  wchar_t kind[128];
  GetClassNameW(control, kind, 128);
  // Asked of the control itself: GetWindowText does not ask another program's controls.
  const auto length = static_cast<size_t>(SendMessageW(control, WM_GETTEXTLENGTH, 0, 0));
  std::wstring text(length + 1, L'\0');
  text.resize(static_cast<size_t>(
      SendMessageW(control, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()))));
  Print(everysheet::Utf8FromWide(kind) + "\t" + everysheet::Utf8FromWide(text));
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  Search search{argv[2]};
  EnumWindows(&Match, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) return 1;
  const std::wstring command = argv[1];
  if (command == L"texts") {
    EnumChildWindows(search.found, &PrintControl, 0);
    return 0;
  }
  if (command == L"close") return PostMessageW(search.found, WM_CLOSE, 0, 0) ? 0 : 1;
  return 2;
}
