#include "deflate/zlib_stream.h"

#include <stdexcept>

#include "util/error.h"

namespace everysheet {
namespace {

constexpr size_t kScratchSize = 64 * 1024;

}  // namespace

RawDeflater::RawDeflater(int level) : scratch_(new char[kScratchSize]) {
  if (deflateInit2(&stream_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw OutOfMemory();
  }
}

RawDeflater::~RawDeflater() { deflateEnd(&stream_); }

void RawDeflater::Reset() { deflateReset(&stream_); }

void RawDeflater::Prime(int bits, int value) {
  if (bits > 0 && deflatePrime(&stream_, bits, value) != Z_OK) {
    throw std::logic_error("deflatePrime refused the bits");
  }
}

void RawDeflater::SetDictionary(std::string_view dictionary) {
  if (dictionary.empty()) return;
  if (deflateSetDictionary(&stream_, reinterpret_cast<const Bytef*>(dictionary.data()),
                           static_cast<uInt>(dictionary.size())) != Z_OK) {
    throw std::logic_error("deflateSetDictionary failed");
  }
}

uint64_t RawDeflater::Put(const char* data, size_t n, int flush, RawSink& out) {
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  stream_.avail_in = static_cast<uInt>(n);
  uint64_t written = 0;
  int ret;
  do {
    stream_.next_out = reinterpret_cast<Bytef*>(scratch_.get());
    stream_.avail_out = kScratchSize;
    ret = deflate(&stream_, flush);
    if (ret == Z_STREAM_ERROR) throw std::logic_error("deflate stream error");
    const size_t have = kScratchSize - stream_.avail_out;
    if (have > 0) out.Write(scratch_.get(), have);
    written += have;
  } while (stream_.avail_out == 0 || (flush == Z_FINISH && ret != Z_STREAM_END));
  return written;
}

}  // namespace everysheet
