// libFuzzer target for the splice (clang only): random streams, random edits, checked against
// the content the edits make. The normal test run replays generated cases through the same
// check (splice_fuzz_replay_test.cpp). To fuzz:
//
//   CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz \
//       -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined
//   cmake --build build-fuzz --target deflate_splice_fuzzer
//   mkdir -p fuzz-corpus && build-fuzz/bin/deflate_splice_fuzzer -max_len=8192 fuzz-corpus
//
// A failing input, once fixed, belongs in tests/deflate/fuzz_corpus/, which the replay reads.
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
