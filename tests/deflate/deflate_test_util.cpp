#include "tests/deflate/deflate_test_util.h"

#include <gtest/gtest.h>

#include <random>

namespace everysheet::testing {

std::string Deflate(const std::string& content, int level, int strategy) {
  return DeflateWith(content, level, strategy, 8);
}

std::string Inflate(const std::string& raw) {
  std::string out;
  EXPECT_TRUE(InflateCleanly(raw, &out))
      << "the stream does not inflate, or has data after its end";
  return out;
}

EntryData DataOf(const std::string& content, const std::string& raw, int method) {
  return {method, Crc(content), raw.size(), content.size()};
}

std::string WorksheetXml(int rows, uint32_t seed) {
  std::mt19937 random(seed);
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<dimension ref=\"A1:J" +
      std::to_string(rows) + "\"/><sheetData>";
  for (int row = 1; row <= rows; ++row) {
    const std::string r = std::to_string(row);
    xml += "<row r=\"" + r + "\" spans=\"1:10\">";
    for (int column = 0; column < 10; ++column) {
      const std::string cell = std::string(1, static_cast<char>('A' + column)) + r;
      if (column % 3 == 0) {
        xml += "<c r=\"" + cell + "\" t=\"s\"><v>" + std::to_string(random() % 5000) + "</v></c>";
      } else {
        xml += "<c r=\"" + cell + "\"><v>" + std::to_string(random() % 100000) + "." +
               std::to_string(random() % 100) + "</v></c>";
      }
    }
    xml += "</row>";
  }
  xml +=
      "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
      "header=\"0.3\" footer=\"0.3\"/></worksheet>";
  return xml;
}

}  // namespace everysheet::testing
