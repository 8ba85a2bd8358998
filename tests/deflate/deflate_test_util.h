// Helpers shared by the deflate tests: zlib round trips that fail the test on a bad stream, and
// generated content. The in-memory sources and sinks come from raw_streams.h.
#pragma once

#include <cstdint>
#include <string>

#include "deflate/byte_edit.h"
#include "deflate/recompress.h"
#include "fuzz/deflate_splice/raw_streams.h"

namespace everysheet::testing {

// Raw deflate of |content| with zlib at |level| and |strategy|.
std::string Deflate(const std::string& content, int level = 6, int strategy = 0);

// Raw inflate; fails the current test (and returns what it got) when the stream is bad.
std::string Inflate(const std::string& raw);

// The directory data of |content| deflated (or stored) into |raw|.
EntryData DataOf(const std::string& content, const std::string& raw, int method = kMethodDeflated);

// Worksheet-like XML of about |rows| * 200 bytes, varied enough to need many deflate blocks.
std::string WorksheetXml(int rows, uint32_t seed = 1);

}  // namespace everysheet::testing
