#include "util/text.h"

#include <gtest/gtest.h>

#include <string>

namespace everysheet {
namespace {

using namespace std::string_literals;

struct ReplaceCase {
  std::string text, old_pattern, new_pattern, expected;
};

TEST(ReplaceAllIgnoreCaseTest, Cases) {
  const ReplaceCase cases[] = {
      {"aAa", "a", "b", "bbb"},
      {"abc", "", "x", "abc"},
      {"Abc abc ABC", "b", "[b]", "A[b]c a[b]c A[b]C"},
      {"", "a", "x", ""},
      {"ABcab", "ab", "x", "xcx"},
      {"aaa", "aa", "X", "Xa"},        // leftmost, never overlapping
      {"xAx", "a", "aa", "xaax"},      // inserted text is not searched again
      {"hello", "xyz", "q", "hello"},  // no occurrence
      {"Hello World", "WORLD", "", "Hello "},
      // Letters beyond ASCII compare by their upper-case forms; the rest keeps its case.
      {"Привет, ПРИВЕТ", "привет", "мир", "мир, мир"},
      {"ＡＢｃ", "ａｂ", "x", "xｃ"},
      {"Ωμέγα", "ΩΜΈΓΑ", "omega", "omega"},
      // Chinese text has no case; a match is a whole character.
      {"第一周第二周", "周", "週", "第一週第二週"},
      {"一二三", "二", "", "一三"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReplaceAllIgnoreCase(c.text, c.old_pattern, c.new_pattern), c.expected)
        << "text '" << c.text << "', pattern '" << c.old_pattern << "'";
  }
}

TEST(ReplaceAllIgnoreCaseTest, NeverMatchesInsideAMultibyteCharacter) {
  // "一" is E4 B8 80: a lone 0x80 byte (not valid UTF-8 on its own) must match only the
  // free-standing byte, never the tail of the character.
  EXPECT_EQ(ReplaceAllIgnoreCase("一-\x80"s, "\x80"s, "#"), "一-#");
  // A pattern that is the head of a character does not match the character.
  EXPECT_EQ(ReplaceAllIgnoreCase("一\xE4\xB8"s, "\xE4\xB8"s, "#"), "一#");
  // Invalid bytes match only themselves, and the text around them is kept byte for byte.
  EXPECT_EQ(ReplaceAllIgnoreCase("\xFF"
                                 "a\xFE"s,
                                 "A", "b"),
            "\xFF"
            "b\xFE"s);
}

TEST(ReplaceAllIgnoreCaseTest, MatchingStopsAtNul) {
  EXPECT_EQ(ReplaceAllIgnoreCase("a\0a"s, "a", "b"), "b\0a"s);
  EXPECT_EQ(ReplaceAllIgnoreCase("abc", "\0b"s, "x"), "abc");
}

TEST(IsAllDigitsTest, Cases) {
  const std::pair<std::string, bool> cases[] = {
      {"007", true}, {"1234567890", true}, {"", false},   {"-5", false},   {" 5", false},
      {"5 ", false}, {"1.5", false},       {"５", false}, {"1\0"s, false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(IsAllDigits(text), expected) << text;
}

TEST(Utf8Test, DecodesOnlyWellFormedCharacters) {
  struct Case {
    std::string text;
    bool valid;
    size_t utf16_length;
  } cases[] = {
      {"a第1周😀é", true, 7},
      {"", true, 0},
      {"a\xFF", false, 2},
      {"\xE4\xB8", false, 2},          // a character cut short
      {"\xC0\xAF", false, 2},          // an overlong "/"
      {"\xED\xA0\x80", false, 3},      // a surrogate
      {"\xF4\x90\x80\x80", false, 4},  // beyond U+10FFFF
      {"\x80", false, 1},              // a stray continuation byte
      {"\xB5\xDA"
       "1"
       "\xD6\xDC",
       false, 5},  // GBK "第1周"
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
    EXPECT_EQ(Utf16Length(c.text), c.utf16_length) << c.text;
  }
  char32_t code = 0;
  EXPECT_EQ(DecodeUtf8("a😀", 1, &code), 4u);
  EXPECT_EQ(code, U'😀');
  EXPECT_EQ(DecodeUtf8("a😀", 2, &code), 0u);  // inside the character
}

TEST(HexAndAsciiCaseTest, DigitsAndLetters) {
  const std::pair<char, int> digits[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'F', 15},
                                         {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}};
  for (const auto& [c, value] : digits) EXPECT_EQ(HexDigitValue(c), value) << c;
  EXPECT_EQ(HexDigit(10), 'A');
  EXPECT_EQ(HexDigit(15, false), 'f');
  EXPECT_TRUE(EqualsIgnoringAsciiCase("=TRUE()", "=true()"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("=TRUE()", "=TRUE( "));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("[", "{"));  // not letters: no case
  EXPECT_EQ(AsciiLower("XL/Ä.XML"), "xl/Ä.xml");
}

TEST(CutAtCharacterBoundaryTest, NeverSplitsACharacter) {
  EXPECT_EQ(CutAtCharacterBoundary("abc", 5), "abc");
  EXPECT_EQ(CutAtCharacterBoundary("ab一", 3), "ab");  // 一 needs bytes 3 to 5
  EXPECT_EQ(CutAtCharacterBoundary("ab一", 5), "ab一");
  EXPECT_EQ(CutAtCharacterBoundary("ab一c", 5), "ab一");
}

}  // namespace
}  // namespace everysheet
