#include "batch/value_text.h"

#include <gtest/gtest.h>

#include <string>

#include "util/error.h"

namespace everysheet {
namespace {

TEST(ValueTextTest, Numbers) {
  const std::pair<double, std::string> cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {5, "5"},
      {-5, "-5"},
      {0.1, "0.1"},
      {1234.5, "1234.5"},
      {0.1 + 0.2, "0.3"},  // 15 significant digits
      {1e20, "1E+20"},
      {1.5e-7, "1.5E-7"},
      {1e-5, "0.00001"},
      {1e15, "1000000000000000"},
      {123456789012345678.0, "1.23456789012346E+17"},
      {2.5e-6, "2.5E-6"},
      {-1234567.125, "-1234567.125"},
  };
  for (const auto& [number, text] : cases) {
    EXPECT_EQ(CellValueToText(CellValue::Number(number)), text) << number;
  }
}

TEST(ValueTextTest, Dates) {
  const std::pair<double, std::string> cases[] = {
      {1, "1900/1/1"},
      {59, "1900/2/28"},
      {60, "1900/2/29"},  // the 1900 system's phantom leap day
      {61, "1900/3/1"},
      {45000, "2023/3/15"},
      {45000.5, "2023/3/15 12:00:00"},
      {45000.75 + 1.0 / 86400, "2023/3/15 18:00:01"},
      {0.25, "6:00:00"},             // a time alone
      {45000.9999999, "2023/3/16"},  // rounds to the next midnight
      {2958465, "9999/12/31"},
  };
  for (const auto& [serial, text] : cases) {
    EXPECT_EQ(CellValueToText(CellValue::Date(serial)), text) << serial;
  }
}

TEST(ValueTextTest, TextEmptyAndBooleans) {
  EXPECT_EQ(CellValueToText(CellValue::Text("第1周")), "第1周");
  EXPECT_EQ(CellValueToText(CellValue::Empty()), "");
  EXPECT_EQ(CellValueToText(CellValue::Boolean(true)), "TRUE");
  EXPECT_EQ(CellValueToText(CellValue::Boolean(false)), "FALSE");
}

TEST(ValueTextTest, ValuesWithoutTextFail) {
  for (const CellValue& value : {CellValue::ErrorValue("#N/A"), CellValue::Null()}) {
    try {
      CellValueToText(value);
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "无效的变量类型转换");
    }
  }
}

}  // namespace
}  // namespace everysheet
