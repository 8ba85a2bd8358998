#include "xlsx/formula_shift.h"

#include <gtest/gtest.h>

namespace everysheet::xlsx {
namespace {

struct ShiftCase {
  const char* formula;
  int32_t rows;
  int32_t columns;
  const char* expected;
};

TEST(ShiftFormula, MovesRelativeReferencesOnly) {
  const ShiftCase cases[] = {
      {"B1*2", 1, 0, "B2*2"},
      {"$B$1+B$1+$B1", 1, 1, "$B$1+C$1+$B2"},
      {"SUM(A1:B2)", 2, 1, "SUM(B3:C4)"},
      {"Sheet2!A1+'My Sheet'!B2", 1, 0, "Sheet2!A2+'My Sheet'!B3"},
      {"\"A1\"&A1", 1, 0, "\"A1\"&A2"},
      {"\"say \"\"B2\"\"\"&B2", 0, 1, "\"say \"\"B2\"\"\"&C2"},
      {"LOG10(A1)+_xlfn.STDEV.S(A1:A3)", 1, 0, "LOG10(A2)+_xlfn.STDEV.S(A2:A4)"},
      {"Table1[[#This Row],[A1]]+A1", 1, 0, "Table1[[#This Row],[A1]]+A2"},
      {"SUM(A:A)+SUM(1:1)+SUM($C:$C)", 1, 1, "SUM(B:B)+SUM(2:2)+SUM($C:$C)"},
      {"1.5E+10+A1", 1, 0, "1.5E+10+A2"},
      {"IF(A1,TRUE,#N/A)", 1, 0, "IF(A2,TRUE,#N/A)"},
      {"A1", -1, 0, "#REF!"},
      {"XFD1", 0, 1, "#REF!"},
      {"[1]Sheet1!A1", 0, 2, "[1]Sheet1!C1"},
  };
  for (const ShiftCase& c : cases) {
    EXPECT_EQ(ShiftFormula(c.formula, c.rows, c.columns), c.expected) << c.formula;
  }
}

}  // namespace
}  // namespace everysheet::xlsx
