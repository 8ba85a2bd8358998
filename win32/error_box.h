// The error box that reports a failed run, drawn by the system.
#pragma once

#include <windows.h>

#include <string>

namespace everysheet::win32 {

// Shows |message| (UTF-8, with its closing period) in a modal box with the error icon and one
// OK button, captioned with the application's title and owned by |owner|, whose windows take
// no input while it is up; returns when the user has closed it.
void ShowErrorBox(HWND owner, const std::string& message);

}  // namespace everysheet::win32
