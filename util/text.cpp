#include "util/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <vector>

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
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    int32_t next = i;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (c < 0) {
      chars.push_back({static_cast<size_t>(i), 1, kInvalidByteKeyBase + bytes[i]});
      ++i;
    } else {
      chars.push_back({static_cast<size_t>(i), static_cast<size_t>(next - i), u_toupper(c)});
      i = next;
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

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string_view CutAtCharacterBoundary(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  // Step back over continuation bytes, then check that the character starting there fits.
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace everysheet
