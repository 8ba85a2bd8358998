#include "xlsx/shared_strings.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace everysheet::xlsx
