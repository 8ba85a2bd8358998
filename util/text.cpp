#include "util/text.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "util/upper_case.h"

namespace everysheet {
namespace {

// One character of a text: where it lies and the key it is compared by.
struct Char {
  size_t begin;
  size_t length;
  int32_t key;
};

// Keys of valid characters are upper-cased code points; a byte that is not part of a valid
// UTF-8 sequence gets a key of its own above the code point range, so it matches only itself.
constexpr int32_t kInvalidByteKeyBase = 0x110000;

std::vector<Char> SplitCharacters(std::string_view text) {
  std::vector<Char> chars;
  chars.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const size_t length = DecodeUtf8(text, i, &c);
    if (length == 0) {
      chars.push_back({i, 1, kInvalidByteKeyBase + static_cast<uint8_t>(text[i])});
      ++i;
    } else {
      chars.push_back({i, length, UpperCaseCodePoint(static_cast<int32_t>(c))});
      i += length;
    }
  }
  return chars;
}

std::string_view BeforeNul(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace

std::string ReplaceAllIgnoreCase(std::string_view text, std::string_view old_pattern,
                                 std::string_view new_pattern) {
  const std::string_view searched = BeforeNul(text);
  const std::vector<Char> pattern = SplitCharacters(BeforeNul(old_pattern));
  if (pattern.empty()) return std::string(text);
  const std::vector<Char> chars = SplitCharacters(searched);

  std::string result;
  result.reserve(text.size());
  size_t copied = 0;  // bytes of |text| already in |result|
  size_t i = 0;
  while (i + pattern.size() <= chars.size()) {
    size_t k = 0;
    while (k < pattern.size() && chars[i + k].key == pattern[k].key) ++k;
    if (k < pattern.size()) {
      ++i;
      continue;
    }
    result.append(text.substr(copied, chars[i].begin - copied));
    result.append(new_pattern);
    const Char& last = chars[i + pattern.size() - 1];
    copied = last.begin + last.length;
    i += pattern.size();
  }
  result.append(text.substr(copied));
  return result;
}

bool IsAllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char HexDigit(unsigned value, bool upper_case) {
  return (upper_case ? "0123456789ABCDEF" : "0123456789abcdef")[value & 15];
}

size_t DecodeUtf8(std::string_view text, size_t i, char32_t* code) {
  if (i >= text.size()) return 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // ICU counts in int32_t; no character is longer than 4 bytes, so a window from i is enough.
  const auto length = static_cast<int32_t>(std::min<size_t>(text.size() - i, 4));
  int32_t next = 0;
  UChar32 c;
  U8_NEXT(bytes + i, next, length, c);
  if (c < 0) return 0;
  *code = static_cast<char32_t>(c);
  return static_cast<size_t>(next);
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const size_t length = DecodeUtf8(text, i, &code);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

size_t Utf16Length(std::string_view text) {
  size_t units = 0;
  for (size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const size_t length = DecodeUtf8(text, i, &code);
    units += length != 0 && code >= 0x10000 ? 2 : 1;
    i += length != 0 ? length : 1;
  }
  return units;
}

std::string_view CutAtCharacterBoundary(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  // Step back over continuation bytes, then check that the character starting there fits.
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace everysheet
