#include "win32/error_box.h"

#include <vector>

#include "desktop/error_text.h"
#include "util/wide_text.h"

namespace everysheet::win32 {
namespace {

std::string ExecutablePath() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) return Utf8FromWide(std::wstring_view(path.data(), length));
    path.resize(path.size() * 2);
  }
}

}  // namespace

void ShowErrorBox(HWND owner, const std::string& message) {
  MessageBoxW(owner, WideFromUtf8(WithClosingPeriod(message)).c_str(),
              WideFromUtf8(ApplicationTitle(ExecutablePath())).c_str(),
              MB_OK | MB_ICONERROR | MB_APPLMODAL);
}

}  // namespace everysheet::win32
