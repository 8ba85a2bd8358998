#include "batch/format_template.h"

#include <algorithm>
#include <optional>

#include "util/error.h"
#include "util/text.h"

namespace everysheet {
namespace {

// No cell holds more characters than this, so no field needs to be wider.
constexpr int64_t kMaxWidth = 32767;
constexpr int64_t kMaxPrecision = 16;
constexpr size_t kMaxShownDirective = 31;

[[noreturn]] void Fail(const char* before, const char* after, std::string_view directive) {
  throw Error(std::string(before) +
              std::string(CutAtCharacterBoundary(directive, kMaxShownDirective)) + after);
}

// Parses the digits at |pos|, if any, saturating far above any meaningful value.
std::optional<int64_t> ReadNumber(std::string_view s, size_t& pos) {
  if (pos >= s.size() || s[pos] < '0' || s[pos] > '9') return std::nullopt;
  int64_t value = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    value = std::min<int64_t>(value * 10 + (s[pos] - '0'), int64_t{1} << 40);
    ++pos;
  }
  return value;
}

// A width or precision: digits, or "*", which takes the argument as the number.
struct Number {
  std::optional<int64_t> value;
  bool star = false;
};

Number ReadNumberOrStar(std::string_view s, size_t& pos) {
  if (pos < s.size() && s[pos] == '*') {
    ++pos;
    return {std::nullopt, true};
  }
  return {ReadNumber(s, pos), false};
}

// The length of the character at text[i]: a byte that is no well-formed character is one.
size_t CharacterLength(std::string_view text, size_t i) {
  char32_t code = 0;
  return std::max<size_t>(DecodeUtf8(text, i, &code), 1);
}

std::string Digits(char type, int32_t counter) {
  const auto pattern = static_cast<uint32_t>(counter);
  std::string digits;
  if (type == 'x') {
    uint32_t v = pattern;
    do {
      digits.insert(digits.begin(), HexDigit(v & 0xF));
      v >>= 4;
    } while (v != 0);
    return digits;
  }
  // 'u' prints the pattern, 'd' the magnitude (the sign is added by the caller).
  uint64_t v = type == 'u' || counter >= 0 ? uint64_t{pattern} : uint64_t{0} - int64_t{counter};
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + v % 10));
    v /= 10;
  } while (v != 0);
  return digits;
}

}  // namespace

std::string FormatTemplate(std::string_view pattern, int32_t counter) {
  std::string out;
  bool argument_left = true;  // the counter is the one argument, index 0
  size_t pos = 0;
  while (pos < pattern.size()) {
    const size_t percent = pattern.find('%', pos);
    out.append(pattern.substr(pos, percent - pos));
    if (percent == std::string_view::npos) break;
    pos = percent + 1;
    if (pos < pattern.size() && pattern[pos] == '%') {
      out.push_back('%');
      ++pos;
      continue;
    }

    bool missing = false;
    // Optional argument index followed by ":"; the first number may also be a width.
    Number first = ReadNumberOrStar(pattern, pos);
    if (pos < pattern.size() && pattern[pos] == ':') {
      ++pos;
      if (first.star) {
        missing = true;
      } else {
        argument_left = first.value.value_or(0) == 0;
      }
      first = {};
    }
    bool left_justify = false;
    if (!first.value && !first.star && pos < pattern.size() && pattern[pos] == '-') {
      left_justify = true;
      ++pos;
    }
    Number width = first.value || first.star ? first : ReadNumberOrStar(pattern, pos);
    Number precision;
    if (pos < pattern.size() && pattern[pos] == '.') {
      ++pos;
      precision = ReadNumberOrStar(pattern, pos);
      if (!precision.value && !precision.star) precision.value = 0;
    }
    if (pos >= pattern.size()) break;  // the template ends inside the directive

    const size_t type_length = CharacterLength(pattern, pos);
    const std::string_view directive = pattern.substr(percent, pos + type_length - percent);
    const char type = AsciiLower(pattern[pos]);
    pos += type_length;

    // A "*" takes the argument, leaving none for the directive itself.
    if (width.star || precision.star) missing = true;
    if (missing || !argument_left) Fail("格式 '", "' 没有参数", directive);
    argument_left = false;
    if (type_length != 1 || (type != 'd' && type != 'u' && type != 'x')) {
      Fail("格式 '", "' 无效或参数矛盾", directive);
    }
    if (width.value.value_or(0) > kMaxWidth) Fail("格式 '", "' 无效或参数矛盾", directive);

    std::string field = Digits(type, counter);
    const int64_t digits_wanted = precision.value.value_or(0);
    if (digits_wanted <= kMaxPrecision && digits_wanted > static_cast<int64_t>(field.size())) {
      field.insert(0, static_cast<size_t>(digits_wanted) - field.size(), '0');
    }
    if (type == 'd' && counter < 0) field.insert(field.begin(), '-');
    const auto field_width = static_cast<size_t>(width.value.value_or(0));
    if (field.size() < field_width) {
      const std::string blanks(field_width - field.size(), ' ');
      field = left_justify ? field + blanks : blanks + field;
    }
    out.append(field);
  }
  return out;
}

}  // namespace everysheet
