// A change to the uncompressed bytes of a package entry, expressed against the old bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace everysheet {

// Replaces |length| bytes at |offset| of the old content by |replacement|. A pure insertion
// has length 0. Edits of one entry are sorted by offset and do not overlap.
struct ByteEdit {
  uint64_t offset = 0;
  uint64_t length = 0;
  std::string replacement;

  friend bool operator==(const ByteEdit&, const ByteEdit&) = default;
};

using ByteEdits = std::vector<ByteEdit>;

}  // namespace everysheet
