#include <windows.h>

#include "util/notice.h"
#include "util/wide_text.h"

namespace everysheet {

void ShowNotice(const std::string& text) {
  // Without an owner and task modal: every window of the program waits until it is closed.
  MessageBoxW(nullptr, WideFromUtf8(text).c_str(), L"提示",
              MB_OK | MB_ICONINFORMATION | MB_TOPMOST | MB_TASKMODAL | MB_SETFOREGROUND);
}

}  // namespace everysheet
