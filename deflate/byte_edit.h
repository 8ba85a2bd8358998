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

// Puts |edits| in the order they apply in: by offset; at one offset, the insertions first (in
// the order they came), then the edit that replaces bytes there. So text inserted before a
// cell whose bytes are replaced lands before the new bytes, not inside or after them.
void SortEdits(ByteEdits& edits);

// What |edits| (in any order; they are sorted as SortEdits does) make of |content|, worked on
// the whole content at once: the plain reference that the streaming splice and recompress are
// checked against.
std::string ApplyEdits(const std::string& content, ByteEdits edits);

}  // namespace everysheet
