// Which number formats show a number as a date or a time: the decision that makes a cell's
// value read as "2024/3/5" rather than "45356".
#include "spreadsheet/number_format.h"

#include <gtest/gtest.h>

#include <string>

namespace everysheet {
namespace {

TEST(NumberFormatTest, DateCodesByTheirTokens) {
  const std::pair<const char*, bool> cases[] = {
      {"yyyy-mm-dd", true},
      {"m/d", true},
      {"h:mm AM/PM", true},
      {"[h]:mm:ss", true},  // elapsed time
      {"[mm]:ss", true},
      {"[ss].0", true},
      {"[Red]0.00", false},     // a colour in brackets, not a time
      {"[$-411]0", false},      // a locale
      {"[$-411]ge.m.d", true},  // Japanese era name and year
      {"ee\"年\"", true},       // era year alone
      {"0.00E+00", false},      // a scientific exponent, not an era
      {"##0.0e-0", false},
      {"General", false},
      {"general", false},
      {"0.00;[Red]-0.00", false},
      {"\"day\" 0", false},  // quoted text
      {"0\\d", false},       // an escaped character
      {"0_m", false},        // padding as wide as "m"
      {"0*y", false},        // fill with "y"
      {"#,##0", false},
      {"@", false},
      {"", false},
  };
  for (const auto& [code, date] : cases) EXPECT_EQ(IsDateFormatCode(code), date) << code;
}

TEST(NumberFormatTest, BuiltInDateIdsIncludeTheEastAsianOnes) {
  // Each range's first and last id and its neighbours; 164 is the first custom id.
  const std::pair<int, bool> cases[] = {
      {0, false},   {13, false}, {14, true}, {22, true},  {23, false},  // m/d/yyyy .. m/d/yyyy h:mm
      {26, false},  {27, true},  {36, true}, {37, false},               // East Asian dates
      {44, false},  {45, true},  {47, true}, {48, false},               // mm:ss, [h]:mm:ss, mm:ss.0
      {49, false},  {50, true},  {58, true}, {59, false},               // East Asian dates
      {164, false},
  };
  for (const auto& [id, date] : cases) EXPECT_EQ(IsBuiltInDateFormat(id), date) << id;
}

}  // namespace
}  // namespace everysheet
