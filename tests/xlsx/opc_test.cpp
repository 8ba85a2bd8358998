// How a relationship's Target names a part: relative to its source, with "." and "..",
// backslashes, fragments and %XX escapes.
#include "xlsx/opc.h"

#include <gtest/gtest.h>

namespace everysheet::xlsx {
namespace {

TEST(ResolveTargetTest, NamesThePartATargetPointsAt) {
  struct Case {
    const char* source;
    const char* target;
    const char* part;
  } cases[] = {
      {"xl/workbook.xml", "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"xl/workbook.xml", "/xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"xl/workbook.xml", "./worksheets/./sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"xl/worksheets/sheet1.xml", "../tables/table1.xml", "xl/tables/table1.xml"},
      {"xl/workbook.xml", "../../../customXml/item1.xml", "customXml/item1.xml"},
      {"", "xl/workbook.xml", "xl/workbook.xml"},  // the package's own relationships
      {"xl/workbook.xml", "worksheets\\sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"xl/workbook.xml", "worksheets/sheet1.xml#A1", "xl/worksheets/sheet1.xml"},
      // %XX escapes, in either case, of ASCII and of UTF-8 bytes.
      {"xl/workbook.xml", "worksheets/sheet%201.xml", "xl/worksheets/sheet 1.xml"},
      {"xl/workbook.xml", "worksheets/%E7%AC%AC1%E5%91%A8.xml", "xl/worksheets/第1周.xml"},
      {"xl/workbook.xml", "worksheets/%e7%ac%ac1%e5%91%a8.xml", "xl/worksheets/第1周.xml"},
      // An escaped "#" is part of the name, not the start of a fragment.
      {"xl/workbook.xml", "worksheets/a%23b.xml", "xl/worksheets/a#b.xml"},
      // What is no escape stays as it is.
      {"xl/workbook.xml", "worksheets/100%.xml", "xl/worksheets/100%.xml"},
      {"xl/workbook.xml", "worksheets/a%4.xml", "xl/worksheets/a%4.xml"},
      {"xl/workbook.xml", "worksheets/a%G1.xml", "xl/worksheets/a%G1.xml"},
      {"xl/workbook.xml", "worksheets/a%4", "xl/worksheets/a%4"},
      {"xl/workbook.xml", "worksheets/a%41", "xl/worksheets/aA"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveTarget(c.source, c.target), c.part) << c.source << " -> " << c.target;
  }
}

}  // namespace
}  // namespace everysheet::xlsx
