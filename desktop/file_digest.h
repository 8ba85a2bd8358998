// A fingerprint of a file's content, to tell later whether it still holds the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace everysheet {

struct FileDigest {
  uint64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits

  friend bool operator==(const FileDigest&, const FileDigest&) = default;
};

// The size and SHA-256 of the file at |path|, read to its end. Throws everysheet::Error when it
// cannot be read.
FileDigest DigestOfFile(const std::string& path);

// The same of the content |read_at| gives (|n| bytes at |offset| into |buf|, 0 at the end);
// throws what |read_at| throws.
FileDigest DigestOfContent(
    const std::function<size_t(uint64_t offset, char* buf, size_t n)>& read_at);

}  // namespace everysheet
