#include "deflate/deflate_tail.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>

#include "util/error.h"

namespace everysheet {
namespace {

constexpr int kMaxTrials = 64;                // complete inflations
constexpr uint64_t kMaxOutput = 64ULL << 20;  // content inflated, over all trials
constexpr int kMaxHeaders = 1 << 15;          // headers handed to zlib
constexpr size_t kHistory = 32768;
constexpr size_t kMinRing = 64 << 10;
constexpr size_t kMaxInput = size_t{1} << 31;

const std::array<unsigned char, kHistory> kUnknownHistory = [] {
  std::array<unsigned char, kHistory> history;
  history.fill(kUnknownTailByte);
  return history;
}();

// The Kraft sum, in 1/128ths, of four 3-bit code lengths (the code-length code's lengths are
// 3 bits each, 0 for an unused symbol), capped at 255: anything above 128 is over-subscribed
// anyway. A header's lengths are complete when the sums of their 12-bit groups add up to 128.
constexpr std::array<uint8_t, 4096> kKraft = [] {
  std::array<uint8_t, 4096> table{};
  for (int group = 0; group < 4096; ++group) {
    int sum = 0;
    for (int i = 0; i < 4; ++i) {
      const int length = (group >> (3 * i)) & 7;
      if (length != 0) sum += 128 >> length;
    }
    table[group] = static_cast<uint8_t>(std::min(sum, 255));
  }
  return table;
}();

// Eight bytes from |p| as a number whose bit 0 is the first bit of the stream there.
inline uint64_t Load64(const unsigned char* p) {
  uint64_t value;
  std::memcpy(&value, p, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
  return value;
}

class TailSearch {
 public:
  TailSearch(std::string_view raw, size_t keep, size_t want)
      : data_(reinterpret_cast<const unsigned char*>(raw.data())),
        size_(static_cast<int64_t>(raw.size())),
        keep_(keep),
        want_(want),
        ring_size_(std::max(kMinRing, static_cast<size_t>(std::min<uint64_t>(keep, kMaxOutput)))) {
    if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) throw Error("内存不足，无法解压工作簿");
  }
  ~TailSearch() { inflateEnd(&stream_); }
  TailSearch(const TailSearch&) = delete;
  TailSearch& operator=(const TailSearch&) = delete;

  std::optional<DeflateTail> Run() {
    // Inflating from a block that is not the last reaches the end only through the blocks after
    // it, and the nearest of those would have been found first unless the last block is fixed.
    // A fixed block ends in the 7 zero bits of its end-of-block code, which, with the zero bits
    // that pad the last byte, leave at least 7 zero bits at the end. Without them, only headers
    // with BFINAL set can start the tail (stored blocks, rare, are tried whatever their BFINAL).
    int zero_bits = 0;
    for (int64_t i = size_ - 1; i >= 0 && zero_bits < 7; --i) {
      zero_bits += std::countl_zero(data_[i]);
      if (data_[i] != 0) break;
    }
    if (zero_bits < 7) final_only_ = ~uint64_t{0};
    // Groups of 32 bit positions, from the last four bytes down. Each group reads 16 bytes from
    // its first; the groups at the two ends read a zero-padded copy.
    for (int64_t first = size_ - 4; first > -4; first -= 4) {
      const unsigned char* p = data_ + first;
      unsigned char padded[16];
      if (first < 0 || first + 16 > size_) {
        std::memset(padded, 0, sizeof padded);
        const int64_t begin = std::max<int64_t>(first, 0);
        const int64_t end = std::min<int64_t>(first + 16, size_);
        std::memcpy(padded + (begin - first), data_ + begin, static_cast<size_t>(end - begin));
        p = padded;
      }
      const uint32_t valid = first >= 0 ? ~0U : ~0U << (8 * -first);
      if (Group(p, first, valid)) break;
    }
    return std::move(best_);
  }

 private:
  // Tries the candidates among the 32 bit positions from byte |first| on, read from |p|, nearest
  // to the end first. Returns true when the search is over.
  bool Group(const unsigned char* p, int64_t first, uint32_t valid) {
    const uint64_t x = Load64(p);
    // Bit j of each of these is about a header starting j bits into p: BTYPE 2 (dynamic), and
    // HLIT or HDIST above 29 (their four high bits all set).
    const uint64_t dynamic = ~x >> 1 & x >> 2 & (x | ~final_only_);
    const uint64_t hlit_over = x >> 4 & x >> 5 & x >> 6 & x >> 7;
    const uint64_t hdist_over = x >> 9 & x >> 10 & x >> 11 & x >> 12;
    uint32_t open = static_cast<uint32_t>(dynamic & ~hlit_over & ~hdist_over) & valid;
    uint32_t complete = 0;
    while (open != 0) {
      const int j = std::countr_zero(open);
      open &= open - 1;
      const unsigned count = ((x >> (j + 13)) & 15) + 4;  // HCLEN + 4
      const int lengths_bit = j + 17;
      const uint64_t lengths = (Load64(p + (lengths_bit >> 3)) >> (lengths_bit & 7)) &
                               ((uint64_t{1} << (3 * count)) - 1);
      const unsigned sum = kKraft[lengths & 0xFFF] + kKraft[lengths >> 12 & 0xFFF] +
                           kKraft[lengths >> 24 & 0xFFF] + kKraft[lengths >> 36 & 0xFFF] +
                           kKraft[lengths >> 48];
      complete |= static_cast<uint32_t>(sum == 128) << j;
    }
    const uint32_t stored = StoredCandidates(p, first, x) & valid;
    uint32_t candidates = complete | stored;
    while (candidates != 0) {
      const int j = 31 - std::countl_zero(candidates);
      candidates &= ~(uint32_t{1} << j);
      const uint64_t bit = static_cast<uint64_t>(8 * first + j);
      if ((stored >> j & 1) != 0) {
        // The positions between a stored block's header and its LEN all parse the same way, with
        // BFINAL taken from a padding bit: try each reading once.
        const int64_t len_byte = (8 * first + j + 10) >> 3;
        const int final = static_cast<int>(x >> j & 1);
        if (len_byte == tried_stored_byte_ && (tried_stored_final_ >> final & 1) != 0) continue;
        if (len_byte != tried_stored_byte_) tried_stored_final_ = 0;
        tried_stored_byte_ = len_byte;
        tried_stored_final_ |= 1 << final;
      }
      if (Try(bit)) return true;
    }
    return false;
  }

  // Bit j: a stored block's header could start j bits into p (BTYPE 0, then at the next byte
  // LEN and NLEN == ~LEN, with LEN bytes before the end). |x| is the first eight bytes of p.
  uint32_t StoredCandidates(const unsigned char* p, int64_t first, uint64_t x) const {
    // Such a header's LEN starts at one of the bytes 1..5 of p. Byte t of |pairs| is 0xFF when
    // the two bytes from 1 + t and the two after them are complements.
    const uint64_t w = Load64(p + 1);
    const uint64_t complements = w ^ (w >> 16);
    const uint64_t pairs = complements & (complements >> 8);
    const uint64_t misses = ~pairs | 0xFFFFFF0000000000ULL;  // byte t zero: LEN and NLEN match
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    if (((misses - kOnes) & ~misses & (kOnes << 7)) == 0) return 0;
    uint32_t stored = 0;
    for (int t = 0; t < 5; ++t) {
      if ((pairs >> (8 * t) & 0xFF) != 0xFF) continue;
      const int64_t len = static_cast<int64_t>(w >> (8 * t) & 0xFFFF);
      if (first + 1 + t + 4 + len > size_) continue;
      // The header's three bits end at most seven bits before LEN's byte.
      for (int j = std::max(0, 8 * t - 2); j <= std::min(31, 8 * t + 5); ++j) {
        if ((x >> (j + 1) & 3) == 0) stored |= uint32_t{1} << j;
      }
    }
    return stored;
  }

  // Inflates from |bit| to the end. Returns true when the search is over: an acceptable start
  // was found, or a bound was reached.
  bool Try(uint64_t bit) {
    if (++headers_ > kMaxHeaders) return true;
    if (!ring_) ring_ = std::make_unique_for_overwrite<unsigned char[]>(ring_size_);
    inflateReset(&stream_);
    uint64_t byte = bit >> 3;
    const int shift = static_cast<int>(bit & 7);
    if (shift != 0) {
      inflatePrime(&stream_, 8 - shift, data_[byte] >> shift);
      ++byte;
    }
    stream_.next_in = const_cast<unsigned char*>(data_ + byte);
    stream_.avail_in = static_cast<uInt>(size_ - static_cast<int64_t>(byte));
    stream_.next_out = ring_.get();
    stream_.avail_out = static_cast<uInt>(ring_size_);
    // Z_TREES stops right after the block header, so most false starts cost only that.
    int ret = inflate(&stream_, Z_TREES);
    if (ret == Z_MEM_ERROR) throw Error("内存不足，无法解压工作簿");
    if (ret != Z_OK || (stream_.data_type & 256) == 0) return false;
    const bool last_block = (stream_.data_type & 64) != 0;
    if (++trials_ > kMaxTrials) return true;
    // Raw inflate takes a dictionary at any point; before any output it is the whole history.
    if (inflateSetDictionary(&stream_, kUnknownHistory.data(), kHistory) != Z_OK) return false;
    uint64_t total = 0;
    size_t position = 0;
    do {
      stream_.next_out = ring_.get() + position;
      stream_.avail_out = static_cast<uInt>(ring_size_ - position);
      ret = inflate(&stream_, Z_NO_FLUSH);
      const size_t produced = ring_size_ - position - stream_.avail_out;
      total += produced;
      output_ += produced;
      position = (position + produced) % ring_size_;
      if (output_ > kMaxOutput) return true;
    } while (ret == Z_OK);
    if (ret == Z_MEM_ERROR) throw Error("内存不足，无法解压工作簿");
    if (ret != Z_STREAM_END || stream_.avail_in != 0) return false;

    const uint64_t kept = std::min<uint64_t>(total, keep_);
    std::optional<Found> confirmed;
    if (pending_) {
      if (Agrees(pending_->tail.content, kept, position)) confirmed = std::move(pending_);
      pending_.reset();
    }
    Found found{DeflateTail{Last(kept, position), bit},
                KnownSuffix(std::min<uint64_t>(kept, want_), position)};
    if (confirmed && Consider(std::move(*confirmed))) return true;
    // A bogus header's bogus block may happen to end where a real block begins; inflating from
    // it then reaches the end too, its content beginning with garbage. A start whose block is
    // not the last therefore counts only once the next start back agrees with it. (A bogus last
    // block that ends exactly at the end, with its BFINAL bit set, is far less likely.)
    if (last_block) return Consider(std::move(found));
    pending_ = std::move(found);
    return false;
  }

  struct Found {
    DeflateTail tail;
    uint64_t known;  // how many of its last bytes are known, up to |want_|
  };

  // Takes a start found and confirmed. Returns true when it ends the search.
  bool Consider(Found found) {
    const bool enough = found.known >= want_;
    if (!best_ || found.known > best_known_) {
      best_known_ = found.known;
      best_ = std::move(found.tail);
    }
    return enough;
  }

  // Whether |content| ends like the last |n| bytes in the ring, which end at |end|, wherever both
  // are known.
  bool Agrees(std::string_view content, uint64_t n, size_t end) const {
    const size_t common = static_cast<size_t>(std::min<uint64_t>(content.size(), n));
    auto [first, second] = Pieces(common, end);
    content.remove_prefix(content.size() - common);
    auto same = [](std::string_view a, std::string_view b) {
      const char unknown = static_cast<char>(kUnknownTailByte);
      bool differ = false;
      for (size_t i = 0; i < a.size(); ++i) {
        differ |= a[i] != b[i] && a[i] != unknown && b[i] != unknown;
      }
      return !differ;
    };
    return same(content.substr(0, first.size()), first) &&
           same(content.substr(first.size()), second);
  }

  // The pieces of the ring that hold the last |n| bytes written, which end at |end|, in order.
  std::pair<std::string_view, std::string_view> Pieces(uint64_t n, size_t end) const {
    const auto* ring = reinterpret_cast<const char*>(ring_.get());
    const size_t begin = (end + ring_size_ - n) % ring_size_;
    if (begin + n <= ring_size_) return {std::string_view(ring + begin, n), {}};
    return {std::string_view(ring + begin, ring_size_ - begin), std::string_view(ring, end)};
  }

  std::string Last(uint64_t n, size_t end) const {
    const auto [first, second] = Pieces(n, end);
    std::string content;
    content.reserve(n);
    content.append(first);
    content.append(second);
    return content;
  }

  // How many of the last |n| bytes written, which end at |end|, come after the last unknown one.
  uint64_t KnownSuffix(uint64_t n, size_t end) const {
    const auto [first, second] = Pieces(n, end);
    const char unknown = static_cast<char>(kUnknownTailByte);
    const size_t in_second = second.rfind(unknown);
    if (in_second != std::string_view::npos) return second.size() - in_second - 1;
    const size_t in_first = first.rfind(unknown);
    if (in_first != std::string_view::npos) return n - in_first - 1;
    return n;
  }

  const unsigned char* data_;
  int64_t size_;
  size_t keep_;
  size_t want_;
  size_t ring_size_;
  std::unique_ptr<unsigned char[]> ring_;
  z_stream stream_{};
  int headers_ = 0;
  int trials_ = 0;
  uint64_t output_ = 0;
  uint64_t final_only_ = 0;  // all ones when only headers with BFINAL set are to be tried
  int64_t tried_stored_byte_ = -1;
  int tried_stored_final_ = 0;    // bit 0: tried with BFINAL 0; bit 1: with BFINAL 1
  std::optional<Found> pending_;  // a start found that the next one back must confirm
  std::optional<DeflateTail> best_;
  uint64_t best_known_ = 0;
};

}  // namespace

std::optional<DeflateTail> FindDeflateTail(std::string_view raw_end, size_t keep, size_t want) {
  // zlib counts its input in 32 bits; a block starts far less than 4 GiB before the end anyway.
  const size_t skipped = raw_end.size() > kMaxInput ? raw_end.size() - kMaxInput : 0;
  raw_end.remove_prefix(skipped);
  if (raw_end.empty()) return std::nullopt;
  std::optional<DeflateTail> tail = TailSearch(raw_end, keep, want).Run();
  if (tail) tail->start_bit += uint64_t{8} * skipped;
  return tail;
}

}  // namespace everysheet
