// The window's About entry, at the end of its system menu (the title bar's icon, Alt+Space):
// "关于 everysheet" shows the program's name, version and licence. The window's controls keep
// their places: the entry lives in the system menu only.
#pragma once

#include <windows.h>

namespace everysheet::win32 {

// The command the entry sends with WM_SYSCOMMAND (below 0xF000, a multiple of 16, as the
// system's own commands leave free).
constexpr UINT_PTR kAboutCommand = 0x0A10;

void AddAboutEntry(HWND window);

}  // namespace everysheet::win32
