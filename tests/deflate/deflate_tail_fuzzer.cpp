// libFuzzer target for FindDeflateTail (clang only). Each input is searched as it stands (any
// bytes: no crash, no hang), and also taken as content that zlib deflates in a shape the first
// bytes choose, whose tail must then match the content wherever it is known (unless the stream
// has stored blocks, see HasStoredBlock). To fuzz:
//
//   CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz \
//       -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined
//   cmake --build build-fuzz --target deflate_tail_fuzzer
//   mkdir -p tail-corpus && build-fuzz/bin/deflate_tail_fuzzer -max_len=65536 tail-corpus
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "deflate/deflate_tail.h"

namespace {

std::string Deflate(const std::string& content, int level, int strategy, int mem_level, int flush,
                    size_t flush_every) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, mem_level, strategy) != Z_OK) {
    std::abort();
  }
  std::string out;
  char buf[16384];
  size_t position = 0;
  int ret;
  do {
    const size_t part = flush_every == 0 ? content.size() - position
                                         : std::min(flush_every, content.size() - position);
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

// Whether |raw| has a stored block. Stored data is the content as it stands, so content can put
// whole bogus blocks in it, even chains of them that agree with each other; the search does not
// claim to see through those.
bool HasStoredBlock(const std::string& raw) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) std::abort();
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  stream.avail_in = static_cast<uInt>(raw.size());
  char buf[16384];
  bool stored = (raw[0] & 6) == 0;
  int ret;
  do {
    stream.next_out = reinterpret_cast<Bytef*>(buf);
    stream.avail_out = sizeof buf;
    ret = inflate(&stream, Z_BLOCK);
    if (ret == Z_OK && (stream.data_type & 128) != 0 && (stream.data_type & 64) == 0) {
      const uint64_t bit = uint64_t{8} * (raw.size() - stream.avail_in) - (stream.data_type & 7);
      const unsigned bits =
          static_cast<unsigned char>(raw[bit / 8]) |
          (bit / 8 + 1 < raw.size() ? static_cast<unsigned char>(raw[bit / 8 + 1]) : 0) << 8;
      if (((bits >> (bit % 8 + 1)) & 3) == 0) stored = true;
    }
  } while (ret == Z_OK);
  inflateEnd(&stream);
  return stored;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  everysheet::FindDeflateTail(bytes, 4096, size % 3 == 0 ? 0 : 100);
  if (size < 6) return 0;

  static const int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  static const int kFlushes[] = {Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK, Z_PARTIAL_FLUSH};
  const std::string content = bytes.substr(6);
  const int level = data[0] % 10;
  const int strategy = kStrategies[data[1] % 5];
  const int mem_level = 1 + data[2] % 9;
  const int flush = kFlushes[data[3] % 5];
  const size_t flush_every = flush == Z_NO_FLUSH ? 0 : 1 + data[4] * 37;
  const std::string raw = Deflate(content, level, strategy, mem_level, flush, flush_every);
  const size_t window = std::min(raw.size(), size_t{1} + data[5] * 97);
  const auto tail = everysheet::FindDeflateTail(std::string_view(raw).substr(raw.size() - window),
                                                1 << 16, data[5] % 2 == 0 ? 0 : 50);
  if (!tail || HasStoredBlock(raw)) return 0;
  if (tail->content.size() > content.size()) std::abort();
  const size_t offset = content.size() - tail->content.size();
  for (size_t i = 0; i < tail->content.size(); ++i) {
    if (static_cast<unsigned char>(tail->content[i]) != everysheet::kUnknownTailByte &&
        tail->content[i] != content[offset + i]) {
      std::fprintf(stderr, "byte %zu of the tail differs from the content\n", i);
      std::abort();
    }
  }
  return 0;
}
