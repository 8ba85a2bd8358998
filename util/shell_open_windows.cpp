// windows.h comes first.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "util/shell_open.h"
#include "util/wide_text.h"

namespace everysheet {

bool ShellOpen(const std::string& target, const std::string& parameters) {
  if (!parameters.empty()) return false;
  const HINSTANCE result = ShellExecuteW(nullptr, L"open", WideFromUtf8(target).c_str(), nullptr,
                                         nullptr, SW_SHOWNORMAL);
  // ShellExecute's old result: greater than 32 on success.
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace everysheet
