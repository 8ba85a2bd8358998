// Finding a few bytes in a buffer, in one pass over it: for looking up several names at once,
// each by one of its bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace everysheet::xlsx {

class ByteFinder {
 public:
  // Looks for any of |bytes| (one to four of them) in |buffer|, which must outlive the finder.
  ByteFinder(std::string_view bytes, std::string_view buffer);

  // The position of the next byte found, from the start of the buffer on; npos after the last.
  size_t Next() {
    if (mask_ == 0 && !NextBlock()) return std::string_view::npos;
    const size_t at = block_ + static_cast<size_t>(std::countr_zero(mask_));
    mask_ &= mask_ - 1;
    return at;
  }

 private:
  static constexpr size_t kBlock = 64;
  // Moves on to the next block that holds any of the bytes; false if there is none.
  bool NextBlock();

  alignas(16) char repeated_[4][16];  // each byte sixteen times, to compare sixteen at once
  std::string_view buffer_;
  size_t next_ = 0;    // where the blocks not looked at yet start
  size_t block_ = 0;   // the block looked at
  uint64_t mask_ = 0;  // its bytes found and not returned yet: bit i for the byte at block_ + i
};

}  // namespace everysheet::xlsx
