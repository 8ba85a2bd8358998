// What a name in the file system stands for, and its real path, for names in the program's
// UTF-8. On Windows through the wide file functions in the \\?\ form where the name is long
// (util/wide_text.h); std::filesystem's own calls there go through the C library's _wstat64,
// which takes neither that form nor, before Windows 10's long paths, a name of 260 characters.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace everysheet {

// The kind of file |path| names, following links (a missing one is file_type::not_found with
// |error| clear; one that cannot be looked at sets |error|).
std::filesystem::file_status FileStatus(const std::string& path, std::error_code& error);

// Whether |path| names anything, a link that leads nowhere included.
bool NameExists(const std::string& path);

// The absolute path of the file |path| names, links resolved; empty with |error| set when it
// cannot be had.
std::string RealPath(const std::string& path, std::error_code& error);

// The size of the file |path| names; 0 with |error| set when it cannot be had.
uint64_t FileSize(const std::string& path, std::error_code& error);

// |path| as std::ifstream and std::ofstream open it whatever its length: on Windows in the
// \\?\ form where it is long. Not for joining: a relative name may come back absolute.
std::filesystem::path OpenablePath(const std::string& path);

}  // namespace everysheet
