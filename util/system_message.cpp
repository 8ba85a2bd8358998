#include "util/system_message.h"

#include <windows.h>

#include <string_view>

#include "util/wide_text.h"

namespace everysheet {

std::string SystemMessage(uint32_t code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) text = TrimMessage(Utf8FromWide({buffer, length}));
  LocalFree(buffer);
  return text;
}

std::string TrimMessage(std::string text) {
  // Chinese texts end with the ideographic full stop.
  constexpr std::string_view kFullStop = "\u3002";
  for (;;) {
    if (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.')) {
      text.pop_back();
    } else if (std::string_view(text).ends_with(kFullStop)) {
      text.resize(text.size() - kFullStop.size());
    } else {
      return text;
    }
  }
}

}  // namespace everysheet
