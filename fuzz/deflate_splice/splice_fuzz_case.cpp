#include "fuzz/deflate_splice/splice_fuzz_case.h"

#include <zlib.h>

#include <algorithm>
#include <random>

#include "deflate/byte_edit.h"
#include "deflate/deflate_splice.h"
#include "fuzz/deflate_splice/raw_streams.h"
#include "util/error.h"

namespace everysheet::testing {

std::string RunSpliceFuzzCase(const uint8_t* data, size_t size) {
  if (size < 8) return "";
  std::seed_seq seed(data, data + 8);
  std::mt19937 random(seed);
  const std::string input(reinterpret_cast<const char*>(data) + 8, size - 8);

  std::string content;
  std::string raw;
  const bool raw_mode = data[0] % 8 == 0;
  if (raw_mode) {
    // The input is a stream of its own: hostile or broken streams must never crash the splice.
    raw = input;
    if (!InflateCleanly(raw, &content, 8 << 20)) {
      StringSource source(raw, 1 + random() % 5000);
      StringSink sink;
      try {
        SpliceEntry("f", source, {8, 0, raw.size(), 1 << 20}, {{0, 0, "x"}}, sink);
      } catch (const Error&) {
      }
      return "";
    }
  } else {
    // Content from the input, repeated with small changes so the stream has many blocks.
    const int copies = 1 + data[1] % 64;
    for (int i = 0; i < copies; ++i) {
      content += input;
      content += std::to_string(random() % 1000);
    }
    static constexpr int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE,
                                          Z_FILTERED};
    static constexpr int kFlushes[] = {Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK,
                                       Z_PARTIAL_FLUSH};
    raw = DeflateWith(content, data[2] % 10, kStrategies[data[3] % 5], 1 + data[4] % 9,
                      kFlushes[data[5] % 5], 1 + random() % 70000);
  }

  ByteEdits edits;
  const int count = data[6] % 6;
  uint64_t at = 0;
  for (int i = 0; i < count && at <= content.size(); ++i) {
    const uint64_t left = content.size() - at;
    const uint64_t offset = at + (random() % 4 == 0 ? 0 : random() % (left + 1));
    const uint64_t length = std::min<uint64_t>(content.size() - offset, random() % 400);
    std::string replacement(random() % 300, 'r');
    for (char& c : replacement) c = static_cast<char>(random());
    edits.push_back({offset, length, replacement});
    at = offset + length;
  }
  const std::string expected = ApplyEdits(content, edits);
  const uint32_t crc = Crc(content);

  StringSource source(raw, 1 + random() % 70000);
  StringSink sink;
  EntryData written;
  try {
    written = SpliceEntry("f", source, {8, crc, raw.size(), content.size()}, edits, sink,
                          1 + data[7] % 9);
  } catch (const Error& error) {
    return std::string("the splice failed: ") + error.what();
  }
  std::string got;
  if (!InflateCleanly(sink.data(), &got, expected.size() + 1)) return "the new stream is broken";
  if (got != expected) return "the new stream inflates to other content";
  if (written.crc != Crc(expected) || written.uncompressed_size != expected.size() ||
      written.compressed_size != sink.data().size() || written.method != 8) {
    return "the new directory data is wrong";
  }
  return "";
}

}  // namespace everysheet::testing
