// A fingerprint of a file's content, to tell later whether it still holds the same bytes.
#pragma once

#include <cstdint>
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

}  // namespace everysheet
