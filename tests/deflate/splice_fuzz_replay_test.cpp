// Runs the splice fuzzer's check on generated cases; the inputs it keeps in
// fuzz/deflate_splice/corpus/ are replayed by the test deflate_splice_fuzz_replay.
#include <gtest/gtest.h>

#include <random>

#include "fuzz/deflate_splice/splice_fuzz_case.h"

namespace everysheet::testing {
namespace {

TEST(SpliceFuzzReplayTest, GeneratedCases) {
  std::mt19937 random(1);
  const std::string words[] = {"<row r=\"", "\"><c r=\"A", "\" t=\"s\"><v>", "</v></c>",
                               "</row>",    "第1周",       "\xff\x00\x13",   "aaaaaaaaaaaaaaaa"};
  for (int i = 0; i < 300; ++i) {
    std::string input(8, '\0');
    for (char& c : input) c = static_cast<char>(random());
    const int length = random() % 3000;
    while (static_cast<int>(input.size()) < length) {
      input +=
          random() % 4 == 0 ? std::string(1, static_cast<char>(random())) : words[random() % 8];
    }
    SCOPED_TRACE(i);
    EXPECT_EQ(RunSpliceFuzzCase(reinterpret_cast<const uint8_t*>(input.data()), input.size()), "");
  }
}

}  // namespace
}  // namespace everysheet::testing
