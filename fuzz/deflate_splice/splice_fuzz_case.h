// One case of the splice fuzzer, shared by the libFuzzer target and the replay in the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace everysheet::testing {

// Builds a deflate stream and edits from |data| and checks that the splice gives exactly the
// content the edits make, with the right CRC and sizes; or, for input taken as a raw stream of
// its own, that the splice agrees with zlib whenever zlib inflates it cleanly. Returns what went
// wrong, or an empty string.
std::string RunSpliceFuzzCase(const uint8_t* data, size_t size);

}  // namespace everysheet::testing
