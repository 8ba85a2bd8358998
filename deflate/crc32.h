// The CRC-32 of zip entries, as zlib's crc32 gives it, computed with the processor's carry-less
// multiply where it has one (libdeflate): several times faster over a large worksheet's content.
#pragma once

#include <libdeflate.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>

namespace everysheet {

inline uLong Crc32(uLong crc, const void* data, size_t n) {
  return libdeflate_crc32(static_cast<uint32_t>(crc), data, n);
}

}  // namespace everysheet
