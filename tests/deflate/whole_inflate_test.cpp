#include "deflate/whole_inflate.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/deflate/deflate_test_util.h"
#include "util/error.h"

namespace everysheet {
namespace {

using testing::Crc;
using testing::DataOf;
using testing::Deflate;
using testing::WorksheetXml;

TEST(InflateWholeTest, GivesTheContentOfEveryShapeOfStream) {
  const std::string content = WorksheetXml(400);
  for (const std::string& raw :
       {Deflate(content, 6), Deflate(content, 1), Deflate(content, 9, 4 /* Z_FIXED */),
        Deflate(content, 0), Deflate("", 6)}) {
    const std::string expected = raw == Deflate("", 6) ? std::string() : content;
    EXPECT_EQ(InflateWhole("sheet.xml", raw, DataOf(expected, raw)), expected);
  }
}

TEST(InflateWholeTest, RefusesWhatDisagreesWithTheDirectory) {
  const std::string content = WorksheetXml(200);
  const std::string raw = Deflate(content);
  const EntryData good = DataOf(content, raw);
  std::string flipped = raw;
  flipped[flipped.size() / 2] = static_cast<char>(~flipped[flipped.size() / 2]);
  EntryData wrong_crc = good;
  wrong_crc.crc ^= 1;
  EntryData shorter = good;
  shorter.uncompressed_size -= 1;
  EntryData longer = good;
  longer.uncompressed_size += 1;
  const struct {
    const char* what;
    std::string raw;
    EntryData data;
  } cases[] = {
      {"damaged bits", flipped, good},
      {"cut short", raw.substr(0, raw.size() - 10), good},
      {"bytes after the end", raw + "junk", good},
      {"another CRC", raw, wrong_crc},
      {"content longer than declared", raw, shorter},
      {"content shorter than declared", raw, longer},
  };
  for (const auto& c : cases) {
    try {
      InflateWhole("xl/worksheets/sheet1.xml", c.raw, c.data);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const DamagedData& e) {
      EXPECT_EQ(std::string(e.what()), DamagedEntryMessage("xl/worksheets/sheet1.xml")) << c.what;
    }
  }
}

TEST(InflateWholeTest, HoldsOnlyContentOfBoundedSize) {
  EntryData huge;
  huge.uncompressed_size = kMaxWholeInflate + 1;
  EXPECT_THROW(InflateWhole("big.xml", "", huge), std::invalid_argument);
}

}  // namespace
}  // namespace everysheet
