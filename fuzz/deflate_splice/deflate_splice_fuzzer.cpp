// Fuzz target for the deflate splice: random streams and random edits, checked against the
// content the edits make (splice_fuzz_case.h). corpus/ beside this file keeps its inputs; the
// test deflate_splice_fuzz_replay replays them, and the deflate tests run the same check on
// generated cases. How to fuzz: fuzz/README.md (use -max_len=8192).
#include <cstdio>
#include <cstdlib>

#include "fuzz/deflate_splice/splice_fuzz_case.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string failure = everysheet::testing::RunSpliceFuzzCase(data, size);
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
