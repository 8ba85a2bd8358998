// everysheet's window program for Windows: start-up, the main window, the message loop.
// windows.h comes first.
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
// clang-format on

#include <exception>
#include <string>

#include "excel/com_apartment.h"
#include "save/interrupt.h"
#include "spreadsheet/default_application.h"
#include "util/wide_text.h"
#include "win32/Unit_main.h"
#include "win32/about_entry.h"
#include "win32/error_box.h"

namespace {

// A hidden switch for the build, not for users: --smoke-test shows the window and ends the
// program as soon as it is up, with status 1 when its banner or icon is missing.
bool SmokeTest() {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  bool found = false;
  for (int i = 1; i < count; ++i) found |= std::wstring(arguments[i]) == L"--smoke-test";
  LocalFree(arguments);
  return found;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // Where the manifest is not read: the dots per inch of each monitor, as far as the system
  // allows.
  if (!SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
  }
  everysheet::InstallInterruptHandlers();
  const everysheet::excel::ComApartment apartment;
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS |
                                                     ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);
  try {
    everysheet::win32::TForm_main Form_main(everysheet::MakeApplicationFactory,
                                            everysheet::BuiltEngines());
    everysheet::win32::AddAboutEntry(Form_main.handle());
    Form_main.Show();
    if (SmokeTest()) {
      const bool complete = IsWindowVisible(Form_main.handle()) && Form_main.HasBanner() &&
                            LoadIconW(instance, L"MAINICON") != nullptr;
      return complete ? 0 : 1;
    }
    return Form_main.RunMessageLoop();
  } catch (const std::exception& error) {
    everysheet::win32::ShowErrorBox(nullptr, error.what());
    return 1;
  }
}
