// Windows only: the UTF-16 text of the wide Windows APIs, from and to the program's UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace everysheet {

// Invalid UTF-8 bytes and unpaired surrogates become U+FFFD.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

// A file's name as the wide file functions take it whatever its length. While its full form is
// shorter than the system's limit (kShortPathLimit, that of a folder's name: MAX_PATH less 12)
// |path| is returned as it is; from there on in the \\?\ form, good for 32767 characters:
// made absolute against the current folder (GetFullPathNameW: / as \, . and .. resolved), and
// \\server\share\... as \\?\UNC\server\share\.... A name in the \\?\ or \\.\ form already is
// returned as it is.
inline constexpr size_t kShortPathLimit = 248;
std::wstring LongPathFromWide(const std::wstring& path);
std::wstring LongPathFromUtf8(std::string_view path);

}  // namespace everysheet
