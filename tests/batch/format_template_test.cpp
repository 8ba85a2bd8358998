#include "batch/format_template.h"

#include <gtest/gtest.h>

#include <string>

#include "util/error.h"

namespace everysheet {
namespace {

struct FormatCase {
  std::string pattern;
  int32_t counter;
  std::string expected;
};

TEST(FormatTemplateTest, Fills) {
  const FormatCase cases[] = {
      {"8月%d日", 1, "8月1日"},
      {"倒计时%d天", 10, "倒计时10天"},
      {"%d", -1, "-1"},
      {"%D", 42, "42"},
      {"%u", -1, "4294967295"},
      {"%x", 255, "FF"},
      {"%X", -1, "FFFFFFFF"},
      {"%.3d", -5, "-005"},  // precision counts digits, not the sign
      {"%.2d", 7, "07"},     // one digit short of the precision
      {"%.3x", 10, "00A"},
      {"%5d", 7, "    7"},
      {"%05d", 7, "    7"},  // a leading zero is part of the width, not a fill
      {"%-3d", 7, "7  "},
      {"%-6.3d", -5, "-005  "},
      {"%5.3d", -5, " -005"},
      {"%.20d", 5, "5"},  // precision above 16 is ignored
      {"%.16d", 5, "0000000000000005"},
      {"%.d", 0, "0"},
      {"%d", INT32_MIN, "-2147483648"},
      {"100%%", 3, "100%"},
      {"%d%%", 3, "3%"},
      {"%d-%0:d", 4, "4-4"},  // an explicit index reuses the counter
      {"%0:d", 4, "4"},
      {"no directive", 9, "no directive"},
      {"", 9, ""},
      {"abc%", 1, "abc"},  // the template ends inside a directive
      {"abc%5", 1, "abc"},
      {"abc%0:", 1, "abc"},
      {"第%d周%", 2, "第2周"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatTemplate(c.pattern, c.counter), c.expected) << "pattern '" << c.pattern << "'";
  }
}

TEST(FormatTemplateTest, FailsWithTheDirectiveInTheMessage) {
  const std::pair<std::string, std::string> cases[] = {
      {"%d-%d", "格式 '%d' 没有参数"},
      {"第%s页", "格式 '%s' 无效或参数矛盾"},
      {"%1:d", "格式 '%1:d' 没有参数"},
      {"%*d", "格式 '%*d' 没有参数"},
      {"%.*d", "格式 '%.*d' 没有参数"},
      {"%d%s", "格式 '%s' 没有参数"},  // a missing argument is found before the type letter
      {"%-5.2f", "格式 '%-5.2f' 无效或参数矛盾"},
      {"% d", "格式 '% ' 无效或参数矛盾"},
      {"%一", "格式 '%一' 无效或参数矛盾"},          // a type "letter" beyond ASCII is shown whole
      {"%40000d", "格式 '%40000d' 无效或参数矛盾"},  // wider than any cell
      // At most 31 bytes of the directive are shown, never half a character.
      {"%00000000000000000000000000000一", "格式 '%00000000000000000000000000000' 无效或参数矛盾"},
  };
  for (const auto& [pattern, message] : cases) {
    try {
      FormatTemplate(pattern, 1);
      ADD_FAILURE() << "no error for '" << pattern << "'";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), message) << "pattern '" << pattern << "'";
    }
  }
}

}  // namespace
}  // namespace everysheet
