// What tests of file-handling code share: reading and writing whole files, the names in a
// folder, a fresh folder per test, and the message of an everysheet::Error.
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace everysheet::testing {

// The whole file; "" when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Makes |path| hold exactly |bytes|.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// A path's text in UTF-8, and the path a UTF-8 text names, on every system.
std::string Utf8(const std::filesystem::path& path);
std::filesystem::path PathOf(const std::string& utf8);

// The names (UTF-8) of what |folder| holds.
std::set<std::string> FileNames(const std::filesystem::path& folder);

// An empty folder of the system's temporary folder named after |prefix|, this process and the
// running test, made afresh (whatever an earlier run left there goes).
std::filesystem::path FreshTestFolder(const std::string& prefix);

// The message of the everysheet::Error |f| throws, or "(no error)".
std::string ErrorOf(const std::function<void()>& f);

}  // namespace everysheet::testing
