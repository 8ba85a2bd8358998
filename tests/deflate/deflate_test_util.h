// Helpers shared by the deflate tests: in-memory raw sources and sinks, and zlib round trips.
#pragma once

#include <cstdint>
#include <string>

#include "deflate/byte_edit.h"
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

// Raw deflate of |content| with zlib at |level| and |strategy|.
std::string Deflate(const std::string& content, int level = 6, int strategy = 0);

// Raw deflate with every zlib knob that changes the block structure: |mem_level| sets the
// block size (1 gives tiny blocks), and a |flush| (Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK,
// Z_PARTIAL_FLUSH) every |flush_every| bytes adds boundaries at odd places.
std::string DeflateWith(const std::string& content, int level, int strategy, int mem_level,
                        int flush = 0, size_t flush_every = 0);

// Raw inflate; fails the current test (and returns what it got) when the stream is bad.
std::string Inflate(const std::string& raw);

uint32_t Crc(const std::string& content);

// The directory data of |content| deflated (or stored) into |raw|.
EntryData DataOf(const std::string& content, const std::string& raw, int method = kMethodDeflated);

// Worksheet-like XML of about |rows| * 200 bytes, varied enough to need many deflate blocks.
std::string WorksheetXml(int rows, uint32_t seed = 1);

}  // namespace everysheet::testing
