// Raw deflate streams in memory, for the splice fuzzer and the deflate tests: a string as a raw
// source and sink, and zlib's deflate and inflate with every knob that shapes a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "deflate/recompress.h"

namespace everysheet::testing {

// Serves a string's bytes, at most |chunk| per Read, to exercise short reads.
class StringSource : public RawSource {
 public:
  explicit StringSource(std::string data, size_t chunk = SIZE_MAX)
      : data_(std::move(data)), chunk_(chunk) {}
  size_t Read(char* buf, size_t n) override;
  size_t position() const { return position_; }

 private:
  std::string data_;
  size_t chunk_;
  size_t position_ = 0;
};

class StringSink : public RawSink {
 public:
  void Write(const char* data, size_t n) override { data_.append(data, n); }
  const std::string& data() const { return data_; }

 private:
  std::string data_;
};

// Raw deflate with every zlib knob that changes the block structure: |level| and |strategy| as
// zlib takes them, |mem_level| sets the block size (1 gives tiny blocks), and a |flush|
// (Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK, Z_PARTIAL_FLUSH) every |flush_every| bytes adds
// boundaries at odd places (0: the content in one piece). Throws std::invalid_argument when
// zlib refuses the settings.
std::string DeflateWith(const std::string& content, int level, int strategy, int mem_level,
                        int flush = 0, size_t flush_every = 0);

// zlib's inflate of a raw stream into |content|, stopping once it holds more than |limit|
// bytes. True only when the stream ends cleanly with nothing after it.
bool InflateCleanly(const std::string& raw, std::string* content, size_t limit = SIZE_MAX);

uint32_t Crc(const std::string& content);

}  // namespace everysheet::testing
