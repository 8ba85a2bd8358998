#include "deflate/whole_inflate.h"

#include <libdeflate.h>

#include <memory>
#include <stdexcept>

#include "util/error.h"

namespace everysheet {
namespace {

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

void InflateWholeInto(const std::string& name, std::string_view raw, const EntryData& data,
                      char* out) {
  if (data.uncompressed_size > kMaxWholeInflate) {
    throw std::invalid_argument("InflateWhole: content too large to hold");
  }
  const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) throw OutOfMemory();
  // One byte more than declared, so that content longer than its declared size shows.
  const size_t room = static_cast<size_t>(data.uncompressed_size) + 1;
  size_t in_used = 0;
  size_t out_used = 0;
  const libdeflate_result result = libdeflate_deflate_decompress_ex(
      decompressor.get(), raw.data(), raw.size(), out, room, &in_used, &out_used);
  if (result != LIBDEFLATE_SUCCESS || in_used != raw.size() || out_used != data.uncompressed_size ||
      libdeflate_crc32(0, out, out_used) != data.crc) {
    throw DamagedData(DamagedEntryMessage(name));
  }
}

std::string InflateWhole(const std::string& name, std::string_view raw, const EntryData& data) {
  if (data.uncompressed_size > kMaxWholeInflate) {
    throw std::invalid_argument("InflateWhole: content too large to hold");
  }
  std::string content(static_cast<size_t>(data.uncompressed_size) + 1, '\0');
  InflateWholeInto(name, raw, data, content.data());
  content.resize(static_cast<size_t>(data.uncompressed_size));
  return content;
}

}  // namespace everysheet
