// File names in the program's UTF-8, to and from std::filesystem's paths: on Windows a narrow
// path would be read in the system's code page.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace everysheet {

inline std::filesystem::path PathFromUtf8(std::string_view text) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

inline std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace everysheet
