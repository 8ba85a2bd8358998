#include "fuzz/deflate_splice/splice_fuzz_case.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "deflate/byte_edit.h"
#include "deflate/deflate_splice.h"
#include "util/error.h"

namespace everysheet::testing {
namespace {

class MemorySource : public RawSource {
 public:
  MemorySource(const std::string& data, size_t chunk) : data_(data), chunk_(chunk) {}
  size_t Read(char* buf, size_t n) override {
    const size_t part = std::min({n, chunk_, data_.size() - position_});
    std::memcpy(buf, data_.data() + position_, part);
    position_ += part;
    return part;
  }

 private:
  const std::string& data_;
  size_t chunk_;
  size_t position_ = 0;
};

class MemorySink : public RawSink {
 public:
  void Write(const char* data, size_t n) override { data_.append(data, n); }
  std::string data_;
};

// zlib's inflate of a raw stream; false unless it ends cleanly with nothing after it.
bool CleanInflate(const std::string& raw, std::string* content, size_t limit) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  stream.avail_in = static_cast<uInt>(raw.size());
  char buf[16384];
  int ret;
  do {
    stream.next_out = reinterpret_cast<Bytef*>(buf);
    stream.avail_out = sizeof buf;
    ret = inflate(&stream, Z_NO_FLUSH);
    content->append(buf, sizeof buf - stream.avail_out);
  } while (ret == Z_OK && content->size() <= limit);
  const bool clean = ret == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  return clean;
}

std::string Compress(const std::string& content, int level, int strategy, int mem_level, int flush,
                     size_t flush_every) {
  z_stream stream{};
  deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, mem_level, strategy);
  std::string out;
  char buf[16384];
  size_t position = 0;
  int ret;
  do {
    const size_t part = std::min(flush_every, content.size() - position);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data() + position));
    stream.avail_in = static_cast<uInt>(part);
    position += part;
    const int mode = position == content.size() ? Z_FINISH : flush;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buf);
      stream.avail_out = sizeof buf;
      ret = deflate(&stream, mode);
      out.append(buf, sizeof buf - stream.avail_out);
    } while (stream.avail_out == 0 || (mode == Z_FINISH && ret != Z_STREAM_END));
  } while (ret != Z_STREAM_END);
  deflateEnd(&stream);
  return out;
}

}  // namespace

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
    if (!CleanInflate(raw, &content, 8 << 20)) {
      MemorySource source(raw, 1 + random() % 5000);
      MemorySink sink;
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
    raw = Compress(content, data[2] % 10, kStrategies[data[3] % 5], 1 + data[4] % 9,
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
  const uint32_t crc = crc32_z(0, reinterpret_cast<const Bytef*>(content.data()), content.size());

  MemorySource source(raw, 1 + random() % 70000);
  MemorySink sink;
  EntryData written;
  try {
    written = SpliceEntry("f", source, {8, crc, raw.size(), content.size()}, edits, sink,
                          1 + data[7] % 9);
  } catch (const Error& error) {
    return std::string("the splice failed: ") + error.what();
  }
  std::string got;
  if (!CleanInflate(sink.data_, &got, expected.size() + 1)) return "the new stream is broken";
  if (got != expected) return "the new stream inflates to other content";
  const uint32_t expected_crc =
      crc32_z(0, reinterpret_cast<const Bytef*>(expected.data()), expected.size());
  if (written.crc != expected_crc || written.uncompressed_size != expected.size() ||
      written.compressed_size != sink.data_.size() || written.method != 8) {
    return "the new directory data is wrong";
  }
  return "";
}

}  // namespace everysheet::testing
