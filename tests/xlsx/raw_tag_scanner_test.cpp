#include "xlsx/raw_tag_scanner.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace everysheet::xlsx {
namespace {

// Rows long enough that the scanner settles most tags in the piece they arrive in and holds
// only the last bytes back.
std::string Rows(int n) {
  std::string rows;
  for (int r = 1; r <= n; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" t=\"s\"><v>" +
            std::to_string(r % 7) + "</v></c></row>";
  }
  return rows;
}

struct Outcome {
  bool found;
  uint64_t end_tag;
  std::string rest;
  int64_t counted;
};

Outcome ScanInPieces(const std::string& xml, size_t piece) {
  RawTagScanner scanner("sheetData", "f");
  bool found = false;
  for (size_t at = 0; at < xml.size() && !found; at += piece) {
    found = scanner.Scan(std::string_view(xml).substr(at, piece), at);
  }
  if (!found) found = scanner.Finish();
  return {found, found ? scanner.end_tag() : 0, found ? scanner.rest() : "", scanner.counted()};
}

TEST(RawTagScannerTest, FindsTheEndTagAndCountsTagsHoweverTheContentArrives) {
  const std::string rows = Rows(40);
  const std::string formula = "<row r=\"99\"><c r=\"B99\"><f>A1+1</f><v>2</v></c></row>";
  const struct {
    const char* what;
    std::string xml;
    bool found;
    std::string rest;
    int64_t counted;
  } cases[] = {
      {"plain", rows + "</sheetData><pageMargins/></worksheet>", true, "<pageMargins/></worksheet>",
       0},
      {"formulas", rows + formula + "<c><f t=\"shared\" si=\"0\"/></c>" + rows + "</sheetData >x",
       true, "x", 2},
      {"prefixed", "<x:row><x:c><x:f>1</x:f></x:c></x:row>" + rows + "</x:sheetData>tail", true,
       "tail", 1},
      {"names that only contain the wanted ones",
       rows + "<fx/><ref/></sheetDataX></mysheetData>" + "<c t=\"f\">f</c></sheetData>!", true, "!",
       0},
      {"hidden in a comment", rows + "<!-- <f>1</f> </sheetData> -->" + rows + "</sheetData>end",
       true, "end", 0},
      {"hidden in CDATA and an instruction",
       "<c><is><t><![CDATA[</sheetData><f>]]></t></is></c><?pi </sheetData> <f>?>" + rows +
           "<f>2</f></sheetData>z",
       true, "z", 1},
      {"never ends", rows + formula, false, "", 1},
  };
  for (const auto& c : cases) {
    const size_t end_tag = c.found ? c.xml.rfind("</", c.xml.size() - c.rest.size() - 1) : 0;
    for (const size_t piece :
         {c.xml.size(), size_t{1}, size_t{7}, size_t{64}, size_t{129}, size_t{257}, size_t{1000}}) {
      const Outcome got = ScanInPieces(c.xml, piece);
      EXPECT_EQ(got.found, c.found) << c.what << ", pieces of " << piece;
      EXPECT_EQ(got.counted, c.counted) << c.what << ", pieces of " << piece;
      if (c.found && got.found) {
        EXPECT_EQ(got.end_tag, end_tag) << c.what << ", pieces of " << piece;
        // What follows the end tag in the piece that held it: the start of the tail.
        EXPECT_TRUE(c.rest.starts_with(got.rest) || got.rest.starts_with(c.rest))
            << c.what << ", pieces of " << piece << ": " << got.rest;
      }
    }
  }
}

// What a look through rows finds: nothing (""), or the damage it throws.
std::string RowDamage(const std::string& xml, int64_t last, size_t piece) {
  RawTagScanner scanner("sheetData", "f");
  scanner.CheckRows(SheetOrder(last));
  try {
    bool found = false;
    for (size_t at = 0; at < xml.size() && !found; at += piece) {
      found = scanner.Scan(std::string_view(xml).substr(at, piece), at);
    }
    if (!found) found = scanner.Finish();
    EXPECT_TRUE(found);
  } catch (const SheetDamage& e) {
    return e.what();
  }
  return "";
}

TEST(RawTagScannerTest, RefusesRowsAndCellsOutOfOrderHoweverTheContentArrives) {
  const std::string rows = Rows(40);
  const struct {
    const char* what;
    std::string xml;
    int64_t last;
    std::string damage;
  } cases[] = {
      {"in order", rows + "</sheetData>", 0, ""},
      {"a row out of order far into the rows", rows + "<row r=\"7\"/>" + rows + "</sheetData>", 0,
       "第 7 行排在第 40 行之后"},
      {"the first row not after the last one given", rows + "</sheetData>", 1, "第 1 行出现了两次"},
      // Each of these would be out of order if it were taken for a row; the prefixed row is one.
      {"names that only contain the wanted one, and a prefix",
       rows + "<rows r=\"1\"/><arrow r=\"2\"/><x:rows r=\"3\"/><row_ r=\"4\"/>" +
           "<c t=\"row\" r=\"B40\"/></row ></x:row><x:row r=\"41\"/><row r=\"41\"/></sheetData>",
       0, "第 41 行出现了两次"},
      {"rows after the end tag are not looked at", rows + "</sheetData><row r=\"1\"/>", 0, ""},
      {"row 0", rows + "<row r=\"0\"/></sheetData>", 0, "行号 '0' 不在 1 到 1048576 之间"},
      {"a row past the last of a sheet", rows + "<row r=\"1048577\"/></sheetData>", 0,
       "行号 '1048577' 不在 1 到 1048576 之间"},
      {"rows and cells without numbers count on",
       rows + "<row><c/><c r=\"B41\"/><x:c/></row><row r=\"42\"><c r=\"D42\"/></row></sheetData>",
       0, ""},
      {"a cell twice", rows + "<row r=\"41\"><c r=\"B41\"/><c r=\"B41\"/></row></sheetData>", 0,
       "单元格 B41 出现了两次"},
      {"cells out of column order, with a prefix",
       rows + "<x:row r=\"41\"><x:c r=\"C41\"/><x:c r=\"B41\"/></x:row></sheetData>", 0,
       "单元格 B41 排在 C41 之后"},
      {"a cell counted on onto one named", rows + "<row><c r=\"B41\"/><c/><c r=\"C41\"/></row>", 0,
       "单元格 C41 出现了两次"},
      {"a cell in another row", rows + "<row r=\"41\"><c r=\"A42\"/></row></sheetData>", 0,
       "单元格 A42 写在了第 41 行中"},
      {"a cell reference past the sheet", rows + "<row r=\"41\"><c r=\"XFE41\"/></row>", 0,
       "单元格引用 'XFE41' 无效"},
      {"damage inside a comment is none",
       rows + "<!-- <row r=\"1\"/> --><row r=\"41\"/></sheetData>", 0, ""},
      {"damage after a comment", rows + "<!-- x --><row r=\"41\"><c r=\"B41\"/><c r=\"A41\"/>", 0,
       "单元格 A41 排在 B41 之后"},
  };
  for (const auto& c : cases) {
    for (const size_t piece : {c.xml.size(), size_t{1}, size_t{7}, size_t{64}, size_t{127},
                               size_t{128}, size_t{129}, size_t{256}, size_t{257}}) {
      EXPECT_EQ(RowDamage(c.xml, c.last, piece), c.damage) << c.what << ", pieces of " << piece;
    }
  }
}

TEST(RawTagScannerTest, StopsAtTheFirstWantedRowWithTheRowsBeforeChecked) {
  const std::string xml = Rows(40) +
                          "<row r=\"45\"><c r=\"A45\"><f t=\"array\" ref=\"A45:B46\">1</f>" +
                          "</c></row><row r=\"50\"/></sheetData>";
  const struct {
    int64_t stop_at;
    size_t tag;  // where the scan stops
    int64_t last_row;
    size_t blocks;
  } cases[] = {
      {2, Rows(1).size(), 1, 0},
      {41, Rows(40).size(), 40, 0},
      {45, Rows(40).size(), 40, 0},
      {46, xml.find("<row r=\"50\""), 45, 1},
      {60, xml.find("</sheetData>"), 50, 1},
  };
  for (const auto& c : cases) {
    for (const size_t piece : {xml.size(), size_t{1}, size_t{100}, size_t{129}}) {
      RawTagScanner scanner("sheetData", "f");
      scanner.CheckRows(SheetOrder());
      scanner.StopAtRow(c.stop_at);
      bool found = false;
      size_t fed = 0;
      for (; fed < xml.size() && !found; fed += piece) {
        found = scanner.Scan(std::string_view(xml).substr(fed, piece), fed);
      }
      if (!found) found = scanner.Finish();
      ASSERT_TRUE(found) << c.stop_at << ", pieces of " << piece;
      EXPECT_EQ(scanner.end_tag(), c.tag) << c.stop_at << ", pieces of " << piece;
      // What it holds from there on, and the pieces it was not given.
      EXPECT_EQ(scanner.rest() + xml.substr(std::min(fed, xml.size())), xml.substr(c.tag))
          << c.stop_at << ", pieces of " << piece;
      EXPECT_EQ(scanner.order().row(), c.last_row) << c.stop_at << ", pieces of " << piece;
      ASSERT_EQ(scanner.blocks().size(), c.blocks) << c.stop_at << ", pieces of " << piece;
      if (c.blocks > 0) {
        EXPECT_EQ(scanner.blocks()[0].second, "A45:B46");
      }
    }
  }
}

}  // namespace
}  // namespace everysheet::xlsx
