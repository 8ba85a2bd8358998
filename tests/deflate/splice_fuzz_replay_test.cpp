// Replays the splice fuzzer deterministically: generated cases, plus any inputs kept in
// fuzz_corpus/ (crashes found by the fuzzer go there once fixed).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "tests/deflate/splice_fuzz_case.h"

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

TEST(SpliceFuzzReplayTest, KeptInputs) {
  const std::filesystem::path folder =
      std::filesystem::path(EVERYSHEET_SOURCE_DIR) / "tests" / "deflate" / "fuzz_corpus";
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no kept inputs";
  for (const auto& file : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(file.path(), std::ios::binary);
    const std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(file.path().filename().string());
    EXPECT_EQ(RunSpliceFuzzCase(reinterpret_cast<const uint8_t*>(input.data()), input.size()), "");
  }
}

}  // namespace
}  // namespace everysheet::testing
