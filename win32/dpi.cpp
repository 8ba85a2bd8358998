#include "win32/dpi.h"

#include <string>

namespace everysheet::win32 {
namespace {

// Windows 8.1's shcore.dll values, which mingw-w64's headers give only for 8.1 and on.
constexpr int kProcessPerMonitorDpiAware = 2;  // PROCESS_PER_MONITOR_DPI_AWARE
constexpr int kEffectiveDpi = 0;               // MDT_EFFECTIVE_DPI

// A function of a system library by name, or nullptr where this Windows has none. shcore.dll
// (Windows 8.1 on) is loaded from the system folder only.
template <typename Function>
Function* Lookup(const wchar_t* library, const char* name) {
  HMODULE module = GetModuleHandleW(library);
  if (module == nullptr) {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    module = LoadLibraryW((std::wstring(folder, length) + L"\\" + library).c_str());
    if (module == nullptr) return nullptr;
  }
  // Through a pointer to a function of no arguments, which converts to any other quietly.
  return reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

struct DpiFunctions {
  // Windows 10.
  decltype(SetProcessDpiAwarenessContext)* set_awareness_context =
      Lookup<decltype(SetProcessDpiAwarenessContext)>(L"user32.dll",
                                                      "SetProcessDpiAwarenessContext");
  decltype(GetDpiForWindow)* dpi_for_window =
      Lookup<decltype(GetDpiForWindow)>(L"user32.dll", "GetDpiForWindow");
  decltype(GetDpiForSystem)* dpi_for_system =
      Lookup<decltype(GetDpiForSystem)>(L"user32.dll", "GetDpiForSystem");
  decltype(AdjustWindowRectExForDpi)* adjust_for_dpi =
      Lookup<decltype(AdjustWindowRectExForDpi)>(L"user32.dll", "AdjustWindowRectExForDpi");
  decltype(GetSystemMetricsForDpi)* metrics_for_dpi =
      Lookup<decltype(GetSystemMetricsForDpi)>(L"user32.dll", "GetSystemMetricsForDpi");
  // Windows 8.1.
  HRESULT(WINAPI* set_awareness)(int) = nullptr;
  HRESULT(WINAPI* get_awareness)(HANDLE, int*) = nullptr;
  HRESULT(WINAPI* dpi_for_monitor)(HMONITOR, int, UINT*, UINT*) = nullptr;
  bool per_monitor = false;  // whether the program is aware of each monitor's (8.1)

  DpiFunctions() {
    set_awareness = Lookup<HRESULT WINAPI(int)>(L"shcore.dll", "SetProcessDpiAwareness");
    get_awareness = Lookup<HRESULT WINAPI(HANDLE, int*)>(L"shcore.dll", "GetProcessDpiAwareness");
    dpi_for_monitor =
        Lookup<HRESULT WINAPI(HMONITOR, int, UINT*, UINT*)>(L"shcore.dll", "GetDpiForMonitor");
  }
};

DpiFunctions& Functions() {
  static DpiFunctions functions;
  return functions;
}

}  // namespace

void BecomeDpiAware() {
  DpiFunctions& f = Functions();
  // Each call fails where the awareness is set already (by the manifest).
  if (f.set_awareness_context != nullptr &&
      (f.set_awareness_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) != 0 ||
       f.set_awareness_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE) != 0)) {
    return;
  }
  if (f.set_awareness != nullptr) {
    f.set_awareness(kProcessPerMonitorDpiAware);
    int awareness = 0;
    f.per_monitor = f.get_awareness != nullptr && SUCCEEDED(f.get_awareness(nullptr, &awareness)) &&
                    awareness == kProcessPerMonitorDpiAware;
    return;
  }
  SetProcessDPIAware();
}

UINT SystemDpi() {
  DpiFunctions& f = Functions();
  if (f.dpi_for_system != nullptr) return f.dpi_for_system();
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

UINT DpiOfWindow(HWND window) {
  DpiFunctions& f = Functions();
  if (f.dpi_for_window != nullptr) return f.dpi_for_window(window);
  UINT x = 0, y = 0;
  if (f.per_monitor && f.dpi_for_monitor != nullptr &&
      SUCCEEDED(f.dpi_for_monitor(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST),
                                  kEffectiveDpi, &x, &y)) &&
      y > 0) {
    return y;
  }
  return SystemDpi();
}

void AdjustFrameForDpi(RECT& frame, DWORD style, DWORD extended_style, UINT dpi) {
  DpiFunctions& f = Functions();
  if (f.adjust_for_dpi != nullptr) {
    f.adjust_for_dpi(&frame, style, FALSE, extended_style, dpi);
  } else {
    AdjustWindowRectEx(&frame, style, FALSE, extended_style);
  }
}

int SystemMetricForDpi(int index, UINT dpi) {
  DpiFunctions& f = Functions();
  if (f.metrics_for_dpi != nullptr) return f.metrics_for_dpi(index, dpi);
  return MulDiv(GetSystemMetrics(index), static_cast<int>(dpi), static_cast<int>(SystemDpi()));
}

}  // namespace everysheet::win32
