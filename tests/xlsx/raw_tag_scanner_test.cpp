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

TEST(RawTagScannerTest, ChecksTheOrderOfRowsHoweverTheContentArrives) {
  using Disorder = std::optional<std::pair<int64_t, int64_t>>;
  const std::string rows = Rows(40);
  const struct {
    const char* what;
    std::string xml;
    int64_t last;
    Disorder disorder;
  } cases[] = {
      {"in order", rows + "</sheetData>", 0, std::nullopt},
      {"a row out of order far into the rows", rows + "<row r=\"7\"/>" + rows + "</sheetData>", 0,
       std::make_pair(7, 40)},
      {"the first row not after the last one given", rows + "</sheetData>", 1,
       std::make_pair(1, 1)},
      // Each of these would be out of order if it were taken for a row; the prefixed row is one.
      {"names that only contain the wanted one, and a prefix",
       rows + "<rows r=\"1\"/><arrow r=\"2\"/><x:rows r=\"3\"/><row_ r=\"4\"/>" +
           "<c t=\"row\" r=\"5\"/></row ></x:row><x:row r=\"41\"/><row r=\"41\"/></sheetData>",
       0, std::make_pair(41, 41)},
      {"rows after the end tag are not looked at", rows + "</sheetData><row r=\"1\"/>", 0,
       std::nullopt},
  };
  for (const auto& c : cases) {
    for (const size_t piece : {c.xml.size(), size_t{1}, size_t{7}, size_t{64}, size_t{127},
                               size_t{128}, size_t{129}, size_t{256}, size_t{257}}) {
      RawTagScanner scanner("sheetData", "f");
      scanner.CheckOrder("row", c.last);
      bool found = false;
      for (size_t at = 0; at < c.xml.size() && !found; at += piece) {
        found = scanner.Scan(std::string_view(c.xml).substr(at, piece), at);
      }
      if (!found) found = scanner.Finish();
      EXPECT_TRUE(found) << c.what << ", pieces of " << piece;
      EXPECT_EQ(scanner.disorder(), c.disorder) << c.what << ", pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace everysheet::xlsx
