/*
 * Sorts edits by old offset, then builds the new content in one forward pass.
 */
#include "deflate/byte_edit.h"

#include <algorithm>

namespace everysheet {

void SortEdits(ByteEdits& edits) {
  std::stable_sort(edits.begin(), edits.end(), [](const ByteEdit& a, const ByteEdit& b) {
    if (a.offset != b.offset) return a.offset < b.offset;
    // Two insertions compare equal here, so their order rests on the stable sort.
    return a.length == 0 && b.length != 0;
  });
}

std::string ApplyEdits(const std::string& content, ByteEdits edits) {
  SortEdits(edits);
  std::string out;
  uint64_t position = 0;
  for (const ByteEdit& edit : edits) {
    out.append(content, position, edit.offset - position);
    out += edit.replacement;
    // Offset 5, length 2 resumes copying at 7; an insertion there resumes at 5.
    position = edit.offset + edit.length;
  }
  return out.append(content, position);
}

}  // namespace everysheet
