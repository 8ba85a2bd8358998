// The preview of a run, as a Win32 window: worksheet, old text, new text, the notes and the
// failure the run would meet. The user starts the run from it or goes back to the inputs.
#pragma once

#include <windows.h>

#include <string>

#include "batch/preview.h"

namespace everysheet::win32 {

// Shows |preview| modally over |owner|, titled with |workbook|'s file name, in |font| scaled
// for |dpi|; true when the user chose "开始执行".
bool ShowPreviewWindow(HWND owner, const Preview& preview, const std::string& workbook, HFONT font,
                       UINT dpi);

}  // namespace everysheet::win32
