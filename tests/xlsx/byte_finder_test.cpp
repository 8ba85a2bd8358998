#include "xlsx/byte_finder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace everysheet::xlsx {
namespace {

TEST(ByteFinderTest, FindsTheBytesInOrderWhereverTheyLie) {
  // On the edges of the sixteen bytes compared at once and of the blocks, and in a short last
  // block.
  const std::vector<size_t> edges = {0, 15, 16, 47, 48, 63, 64, 65, 127, 128, 255, 256, 299};
  const struct {
    const char* what;
    const char* bytes;
    size_t size;
    std::string marks;  // put at the edges in turn, as far as the buffer goes
    std::vector<size_t> found;
  } cases[] = {
      {"one byte", "x", 300, "x", edges},
      {"three, one of them not ASCII, and one byte not looked for",
       "xy\xe9",
       300,
       "xy\xe9w",
       {0, 15, 16, 48, 63, 64, 127, 128, 255, 299}},
      {"two", "xy", 300, "xyw", {0, 15, 47, 48, 64, 65, 128, 255, 299}},
      {"a buffer shorter than a block", "x", 50, "x", {0, 15, 16, 47, 48}},
      {"none there", "x", 200, "", {}},
      {"an empty buffer", "x", 0, "", {}},
  };
  for (const auto& c : cases) {
    std::string buffer(c.size, 'a');
    for (size_t i = 0; i < edges.size() && edges[i] < c.size && !c.marks.empty(); ++i) {
      buffer[edges[i]] = c.marks[i % c.marks.size()];
    }
    ByteFinder finder(c.bytes, buffer);
    std::vector<size_t> found;
    for (size_t at = finder.Next(); at != std::string_view::npos; at = finder.Next()) {
      found.push_back(at);
    }
    EXPECT_EQ(found, c.found) << c.what;
    EXPECT_EQ(finder.Next(), std::string_view::npos) << c.what << ": once more after the last";
  }
}

}  // namespace
}  // namespace everysheet::xlsx
