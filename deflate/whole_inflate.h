// Inflating a whole entry held in memory in one call, with libdeflate: about three times as
// fast as zlib's stream for the parts that must be read to their end anyway. Only for entries
// whose content is small enough to hold; the stream (EditedContentReader) serves the rest.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "deflate/recompress.h"

namespace everysheet {

// The largest content inflated in one go; it bounds the memory this takes.
inline constexpr uint64_t kMaxWholeInflate = 8u << 20;

// Inflates |raw|, the whole raw deflate data of the entry |data| describes, and checks it as
// EditedContentReader does: a damaged stream, or content whose length or CRC-32 differs from
// |data|, throws DamagedData (DamagedEntryMessage(name)); no memory, OutOfMemory.
// |data|.uncompressed_size must not exceed kMaxWholeInflate (std::invalid_argument otherwise).
std::string InflateWhole(const std::string& name, std::string_view raw, const EntryData& data);
// The same into |out|, which must have room for one byte more than the content.
void InflateWholeInto(const std::string& name, std::string_view raw, const EntryData& data,
                      char* out);

}  // namespace everysheet
