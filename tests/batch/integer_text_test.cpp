#include "batch/integer_text.h"

#include <gtest/gtest.h>

#include <string>

#include "util/error.h"

namespace everysheet {
namespace {

TEST(IntegerTextTest, Accepts) {
  const std::pair<std::string, int32_t> cases[] = {
      {"0", 0},
      {"007", 7},
      {"+5", 5},
      {"-5", -5},
      {"  12", 12},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"$FF", 255},
      {"$FFFFFFFF", -1},
      {"x1f", 31},
      {"X1F", 31},
      {"0x1F", 31},
      {"0X1f", 31},
      {"$000000001", 1},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(ParseIntegerText(text), value) << "'" << text << "'";
  }
}

TEST(IntegerTextTest, Rejects) {
  const std::string cases[] = {
      "",  " ",  "12a",        "1 ",  "1.5",  "2147483648", "-2147483649", "+",  "-",
      "$", "0x", "$123456789", "-$5", "+0x5", "\t5",        "99999999999", "５", "1e3",
  };
  for (const auto& text : cases) {
    EXPECT_EQ(ParseIntegerText(text), std::nullopt) << "'" << text << "'";
  }
}

TEST(IntegerTextTest, ThrowsWithTheWholeText) {
  try {
    IntegerTextOrThrow(" 12a");
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "' 12a' 不是一个有效的整形值");
  }
}

}  // namespace
}  // namespace everysheet
