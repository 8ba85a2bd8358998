#include "xlsx/shared_strings.h"

#include <gtest/gtest.h>

#include "tests/xlsx/test_package.h"
#include "util/error.h"

namespace everysheet::xlsx {
namespace {

SharedStringsLayout LayoutOf(const std::string& xml, size_t piece) {
  SharedStringsLayoutScan scan("xl/sharedStrings.xml");
  for (size_t at = 0; at < xml.size(); at += piece)
    scan.Feed(std::string_view(xml).substr(at, piece));
  return scan.Finish();
}

TEST(SharedStringsLayout, CountsEntriesAndFindsWhereNewOnesGo) {
  const std::string ns = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
  const struct {
    std::string xml;
    int64_t count;
    bool empty_root;
  } cases[] = {
      {"<sst " + ns + R"( count="2"><si><t>a</t></si><si><r><t>b</t></r></si></sst>)", 2, false},
      {"<sst " + ns + R"(><si><t><![CDATA[<si></sst>]]></t></si><!-- <si> --><si/></sst>)", 2,
       false},
      {"<x:sst "
       "xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:si><x:t>a</x:t></"
       "x:si></x:sst>",
       1, false},
      {"<sst " + ns + "></sst>", 0, false},
      {"<sst " + ns + "/>", 0, true},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t{3}, size_t{1000}}) {
      const SharedStringsLayout layout = LayoutOf(c.xml, piece);
      EXPECT_EQ(layout.count, c.count) << c.xml;
      EXPECT_EQ(layout.empty_root, c.empty_root) << c.xml;
      if (!c.empty_root) {
        EXPECT_EQ(c.xml.substr(layout.end_tag), c.xml.substr(c.xml.rfind("</"))) << c.xml;
      }
      EXPECT_EQ(c.xml.substr(layout.root_start.offset, layout.root_start.length),
                c.xml.substr(0, c.xml.find('>') + 1))
          << c.xml;
    }
  }
}

TEST(SharedStringsLayout, RefusesATableWithoutItsEnd) {
  EXPECT_THROW(
      LayoutOf(R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si>)", 7),
      DamagedData);
}

// The whole table after the save's edits, against the table as it must read.
TEST(SharedStringsSearch, FindsTheFirstEntryThatHoldsATextAsAPlainText) {
  const std::string ns = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
  const std::string xml =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      "<sst " +
      ns +
      R"( count="9" uniqueCount="7">)"
      R"(<si><t>a</t></si>)"                                                  // 0
      R"(<!-- <si><t>b</t></si> --><si><r><rPr><b/></rPr><t>b</t></r></si>)"  // 1: rich text
      R"(<si><t>b</t></si>)"                                                  // 2
      R"(<si><t xml:space="preserve"> c</t></si>)"                            // 3
      R"(<si><t>c&amp;d</t></si>)"                                            // 4
      R"(<si><t>a</t></si>)"                                                  // 5: a again
      R"(<si><t>e</t><rPh sb="0" eb="1"><t>E</t></rPh></si>)"                 // 6: a phonetic guide
      "</sst>";
  const std::vector<std::string> texts = {"a", "b", " c", "c&d", "e", "z", "第1周"};
  const std::vector<int64_t> expected = {0, 2, 3, 4, -1, -1, -1};
  for (const size_t piece : {size_t{1}, size_t{7}, xml.size()}) {
    SCOPED_TRACE(piece);
    SharedStringsSearch search("", texts);
    for (size_t at = 0; at < xml.size(); at += piece) {
      search.Feed(std::string_view(xml).substr(at, piece));
    }
    EXPECT_EQ(search.Finish(7), expected);
  }
  // A table that counts otherwise than it did is not trusted.
  SharedStringsSearch miscounted("", texts);
  miscounted.Feed(xml);
  EXPECT_EQ(miscounted.Finish(6), std::vector<int64_t>(texts.size(), -1));
  // Prefixed elements.
  SharedStringsSearch prefixed("x", {"z", "a"});
  prefixed.Feed(R"(<x:sst xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
                R"(<x:si><x:t>a</x:t></x:si><x:si><x:t>z</x:t></x:si></x:sst>)");
  EXPECT_EQ(prefixed.Finish(2), (std::vector<int64_t>{1, 0}));
}

TEST(SharedStringsWrite, AppendsEntriesAndKeepsTheCountsRight) {
  const std::string ns = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
  const struct {
    const char* what;
    std::string before;
    std::string after;
  } cases[] = {
      {"both counts",
       "<?xml version=\"1.0\"?>\n<sst " + ns +
           R"( count="4" uniqueCount="1"><si><t>a</t></si></sst>)",
       "<?xml version=\"1.0\"?>\n<sst " + ns +
           R"( count="7" uniqueCount="3"><si><t>a</t></si><si><t xml:space="preserve"> b </t></si>)"
           R"(<si><t>&lt;c&gt;</t></si></sst>)"},
      {"no counts: none added", "<sst " + ns + R"(><si><t>a</t></si></sst>)",
       "<sst " + ns +
           R"(><si><t>a</t></si><si><t xml:space="preserve"> b </t></si><si><t>&lt;c&gt;</t></si></sst>)"},
      {"an empty root", "<sst " + ns + R"( count="0" uniqueCount="0"/>)",
       "<sst " + ns +
           R"( count="3" uniqueCount="2"><si><t xml:space="preserve"> b </t></si><si><t>&lt;c&gt;</t></si></sst>)"},
      {"the root's prefix",
       R"(<x:sst xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" uniqueCount="1"><x:si><x:t>a</x:t></x:si></x:sst>)",
       R"(<x:sst xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" uniqueCount="3"><x:si><x:t>a</x:t></x:si>)"
       R"(<x:si><x:t xml:space="preserve"> b </x:t></x:si><x:si><x:t>&lt;c&gt;</x:t></x:si></x:sst>)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        ApplyEdits(c.before, AppendSharedStrings(LayoutOf(c.before, 1000), {" b ", "<c>"}, 3)),
        c.after)
        << c.what;
  }
}

TEST(SharedStringsWrite, MakesANewTableInEitherVocabulary) {
  EXPECT_EQ(
      NewSharedStringsPart({"a\x01_x0041_", " "}, 3, false),
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="3" uniqueCount="2">)"
      R"(<si><t>a_x0001__x005F_x0041_</t></si><si><t xml:space="preserve"> </t></si></sst>)");
  EXPECT_EQ(
      NewSharedStringsPart({"a"}, 1, true),
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      R"(<sst xmlns="http://purl.oclc.org/ooxml/spreadsheetml/main" count="1" uniqueCount="1">)"
      R"(<si><t>a</t></si></sst>)");
}

}  // namespace
}  // namespace everysheet::xlsx
