#include "xlsx/byte_finder.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace everysheet::xlsx {

ByteFinder::ByteFinder(std::string_view bytes, std::string_view buffer) : buffer_(buffer) {
  assert(!bytes.empty() && bytes.size() <= 4);
  // Fewer than four: the last one stands in for the missing ones.
  for (size_t i = 0; i < 4; ++i)
    std::memset(repeated_[i], bytes[std::min(i, bytes.size() - 1)], 16);
}

bool ByteFinder::NextBlock() {
  const char* data = buffer_.data();
#ifdef __SSE2__
  // Sixteen bytes at a time; a block without any costs four loads, sixteen compares, fifteen
  // ors and one mask.
  const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(repeated_[0]));
  const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(repeated_[1]));
  const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(repeated_[2]));
  const __m128i d = _mm_load_si128(reinterpret_cast<const __m128i*>(repeated_[3]));
  auto found = [&](size_t at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, a), _mm_cmpeq_epi8(bytes, b)),
                        _mm_or_si128(_mm_cmpeq_epi8(bytes, c), _mm_cmpeq_epi8(bytes, d)));
  };
  for (; next_ + kBlock <= buffer_.size(); next_ += kBlock) {
    const __m128i found0 = found(next_);
    const __m128i found1 = found(next_ + 16);
    const __m128i found2 = found(next_ + 32);
    const __m128i found3 = found(next_ + 48);
    const __m128i any = _mm_or_si128(_mm_or_si128(found0, found1), _mm_or_si128(found2, found3));
    if (_mm_movemask_epi8(any) == 0) continue;
    auto bits = [](__m128i found16, int shift) {
      return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(found16))) << shift;
    };
    mask_ = bits(found0, 0) | bits(found1, 16) | bits(found2, 32) | bits(found3, 48);
    block_ = next_;
    next_ += kBlock;
    return true;
  }
#endif
  // The last bytes (all of them without SSE2): eight at a time, and those eight one by one
  // only when any of them is one of the bytes.
  auto has = [this](uint64_t word) {
    uint64_t any = 0;
    for (const char* repeated : repeated_) {
      uint64_t same;
      std::memcpy(&same, repeated, sizeof same);
      same ^= word;  // a zero byte where the byte is the one looked for
      any |= (same - 0x0101010101010101) & ~same & 0x8080808080808080;
    }
    return any != 0;
  };
  for (; next_ < buffer_.size(); next_ += kBlock) {
    const size_t size = std::min(kBlock, buffer_.size() - next_);
    for (size_t i = 0; i < size; i += 8) {
      uint64_t word = 0;
      if (i + 8 <= size) {
        std::memcpy(&word, data + next_ + i, sizeof word);
        if (!has(word)) continue;
      }
      for (size_t j = i; j < std::min(i + 8, size); ++j) {
        const char byte = data[next_ + j];
        if (byte == repeated_[0][0] || byte == repeated_[1][0] || byte == repeated_[2][0] ||
            byte == repeated_[3][0]) {
          mask_ |= uint64_t{1} << j;
        }
      }
    }
    if (mask_ != 0) {
      block_ = next_;
      next_ += kBlock;
      return true;
    }
  }
  return false;
}

}  // namespace everysheet::xlsx
