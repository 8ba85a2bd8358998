// Dots per inch on every Windows the programs run on (7 SP1 on). The functions Windows 10 added
// for them (1607, 1703) and those of Windows 8.1 are looked up when first needed; where the
// system lacks them the next older way is taken, down to Windows 7's one setting for the system.
#pragma once

#include <windows.h>

namespace everysheet::win32 {

// Makes the program aware of each monitor's dots per inch, as far as the system allows: per
// monitor version 2 (Windows 10 1703 on), per monitor (8.1 on), else the system's setting.
// Where the manifest has already set it (it asks for the same), nothing changes.
void BecomeDpiAware();

// The dots per inch |window| is drawn at: its monitor's where the program is aware of each
// monitor's, else the system's.
UINT DpiOfWindow(HWND window);

// The dots per inch of the system (the primary monitor at logon).
UINT SystemDpi();

// AdjustWindowRectEx for a window drawn at |dpi|. Before Windows 10 1607 the frame is the
// system's, whatever |dpi|.
void AdjustFrameForDpi(RECT& frame, DWORD style, DWORD extended_style, UINT dpi);

// GetSystemMetrics(|index|) at |dpi|; before Windows 10 1607 the system's value scaled to |dpi|.
int SystemMetricForDpi(int index, UINT dpi);

}  // namespace everysheet::win32
