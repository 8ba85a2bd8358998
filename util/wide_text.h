// Windows only: the UTF-16 text of the wide Windows APIs, from and to the program's UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace everysheet {

// Invalid UTF-8 bytes and unpaired surrogates become U+FFFD.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

}  // namespace everysheet
