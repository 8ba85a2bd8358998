// zlib's raw deflate stream behind a small RAII class, for the writers in this folder.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "deflate/recompress.h"

namespace everysheet {

// A raw deflate (no zlib or gzip wrapper) compressor writing to a sink.
class RawDeflater {
 public:
  // Throws OutOfMemory when zlib cannot get its memory.
  explicit RawDeflater(int level);
  ~RawDeflater();
  RawDeflater(const RawDeflater&) = delete;
  RawDeflater& operator=(const RawDeflater&) = delete;

  // Starts a new stream with the same settings.
  void Reset();
  // Before the first Put of a stream: the low |bits| (0..7) bits of |value| come first in the
  // output, so the stream can go on from the middle of a byte of an earlier one.
  void Prime(int bits, int value);
  // Before the first Put of a stream: the content that the stream may refer back to.
  void SetDictionary(std::string_view dictionary);

  // Compresses |n| bytes with zlib's |flush| (Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FINISH) and writes
  // all output that is ready to |out|. Returns the number of bytes written.
  uint64_t Put(const char* data, size_t n, int flush, RawSink& out);

 private:
  z_stream stream_{};
  std::unique_ptr<char[]> scratch_;
};

}  // namespace everysheet
