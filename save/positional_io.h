// Reading and writing a file descriptor at an offset, without moving a shared file position:
// pread(2) and pwrite(2) where the system has them, ReadFile and WriteFile at an offset on
// Windows. Several threads may use one descriptor at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace everysheet {

// Reads up to |n| bytes at |offset|: the count, 0 at the end. On failure throws
// everysheet::Error "|what|：<the system's reason>".
size_t ReadAtOffset(int fd, char* buf, size_t n, uint64_t offset, const std::string& what);

// Writes all |n| bytes at |offset|, or throws as ReadAtOffset does.
void WriteAtOffset(int fd, const char* data, size_t n, uint64_t offset, const std::string& what);

}  // namespace everysheet
