#include "fuzz/deflate_splice/raw_streams.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace everysheet::testing {

size_t StringSource::Read(char* buf, size_t n) {
  const size_t part = std::min({n, chunk_, data_.size() - position_});
  std::memcpy(buf, data_.data() + position_, part);
  position_ += part;
  return part;
}

std::string DeflateWith(const std::string& content, int level, int strategy, int mem_level,
                        int flush, size_t flush_every) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, mem_level, strategy) != Z_OK) {
    throw std::invalid_argument("zlib refuses these deflate settings");
  }
  std::string out;
  char buf[65536];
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
      if (ret == Z_STREAM_ERROR) {
        deflateEnd(&stream);
        throw std::invalid_argument("zlib refuses this flush");
      }
      out.append(buf, sizeof buf - stream.avail_out);
    } while (stream.avail_out == 0 || (mode == Z_FINISH && ret != Z_STREAM_END));
  } while (ret != Z_STREAM_END);
  deflateEnd(&stream);
  return out;
}

bool InflateCleanly(const std::string& raw, std::string* content, size_t limit) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  stream.avail_in = static_cast<uInt>(raw.size());
  char buf[65536];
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

uint32_t Crc(const std::string& content) {
  return crc32_z(0, reinterpret_cast<const Bytef*>(content.data()), content.size());
}

}  // namespace everysheet::testing
