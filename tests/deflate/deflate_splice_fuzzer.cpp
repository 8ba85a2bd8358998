// libFuzzer target for the splice (clang only): random streams, random edits, checked against
// the content the edits make. Build with -DEVERYSHEET_FUZZ=ON and clang; see the README.
#include <cstdio>
#include <cstdlib>

#include "tests/deflate/splice_fuzz_case.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string failure = everysheet::testing::RunSpliceFuzzCase(data, size);
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
