/*
 * Runs a table of cell texts through escaping and back through decoding, then checks surrogates
 * and edge whitespace.
 */
#include "xlsx/xml_text.h"

#include <gtest/gtest.h>

namespace everysheet::xlsx {
namespace {

TEST(CellText, EscapesWhatXmlCannotCarryAndReadsItBack) {
  // A literal _x0041_ has its first underscore escaped, or decoding would turn it into A; _x41_
  // lacks four digits and stays.
  const struct {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"a&b<c>d", "a&amp;b&lt;c&gt;d"},
      {"tab\tnew\nline", "tab\tnew\nline"},
      {"cr\r", "cr_x000D_"},
      {std::string("nul\0bell\x07", 9), "nul_x0000_bell_x0007_"},
      {"_x0041_ and _x41_", "_x005F_x0041_ and _x41_"},
      {"第1周 😀", "第1周 😀"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeCellText(c.text), c.escaped) << c.text;
    // What a reader gets after XML unescaping decodes back to the text.
    if (c.escaped.find('&') == std::string::npos) {
      EXPECT_EQ(DecodeCellText(c.escaped), c.text) << c.escaped;
    }
  }
  // The UTF-16 halves D83D and DE00 must join into U+1F600 before encoding as UTF-8.
  EXPECT_EQ(DecodeCellText("_xD83D__xDE00_"), "😀");
  EXPECT_TRUE(NeedsSpacePreserve(" a"));
  EXPECT_TRUE(NeedsSpacePreserve("a\n"));
  EXPECT_FALSE(NeedsSpacePreserve("a b"));
}

}  // namespace
}  // namespace everysheet::xlsx
