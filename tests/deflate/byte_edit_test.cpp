#include "deflate/byte_edit.h"

#include <gtest/gtest.h>

#include <string>

namespace everysheet {
namespace {

// Edits come from several writers (the cell's bytes, a row's spans, text put before a cell) in
// the order those happen to run; the splice needs them in the order they apply in.
TEST(SortEdits, PutsEditsInTheOrderTheyApplyIn) {
  struct Case {
    const char* what;
    ByteEdits edits;
    ByteEdits sorted;
    std::string applied;  // to "0123456789"
  };
  const Case cases[] = {
      {"by offset",
       {{7, 1, "h"}, {2, 2, "cd"}, {5, 0, "+"}},
       {{2, 2, "cd"}, {5, 0, "+"}, {7, 1, "h"}},
       "01cd4+56h89"},
      {"an insertion after the replacement at its offset goes before it",
       {{3, 2, "XY"}, {3, 0, "<"}},
       {{3, 0, "<"}, {3, 2, "XY"}},
       "012<XY56789"},
      {"insertions at one offset keep the order they came in, before the replacement",
       {{4, 0, "a"}, {4, 3, "R"}, {4, 0, "b"}},
       {{4, 0, "a"}, {4, 0, "b"}, {4, 3, "R"}},
       "0123abR789"},
      {"an insertion at the end of a replaced range stays after it",
       {{5, 0, ">"}, {3, 2, "XY"}},
       {{3, 2, "XY"}, {5, 0, ">"}},
       "012XY>56789"},
      {"at the end of the content",
       {{10, 0, "!"}, {9, 1, "Z"}},
       {{9, 1, "Z"}, {10, 0, "!"}},
       "012345678Z!"},
      {"none", {}, {}, "0123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ByteEdits edits = c.edits;
    SortEdits(edits);
    EXPECT_EQ(edits, c.sorted);
    EXPECT_EQ(ApplyEdits("0123456789", c.edits), c.applied);
  }
}

}  // namespace
}  // namespace everysheet
