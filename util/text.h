// Text routines on UTF-8 strings.
#pragma once

#include <string>
#include <string_view>

namespace everysheet {

// Replaces every occurrence of |old_pattern| in |text| by |new_pattern|, comparing characters
// without regard to letter case (Unicode simple upper-case mapping). The search is leftmost
// first and never overlaps; inserted text is not searched again; a match never begins or ends
// inside a multibyte character. Everything outside the matches keeps its case. An empty
// pattern matches nothing. Matching stops at the first NUL of |text|; the rest stays as it is.
// Bytes that are not valid UTF-8 count as single characters that match only themselves.
std::string ReplaceAllIgnoreCase(std::string_view text, std::string_view old_pattern,
                                 std::string_view new_pattern);

// True when |text| is not empty and holds only the ASCII digits 0 to 9.
bool IsAllDigits(std::string_view text);

// |text| with the ASCII letters A to Z made lower case and every other byte as it is: for names
// that compare without regard to case by definition (zip part names, extensions, locale names).
std::string AsciiLower(std::string_view text);
char AsciiLower(char c);
// Whether |a| and |b| are equal once their ASCII letters are lower case.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The value of the hexadecimal digit |c| (0-9, a-f, A-F), or -1 when it is none.
int HexDigitValue(char c);
// The hexadecimal digit of |value| (0 to 15), in upper or lower case.
char HexDigit(unsigned value, bool upper_case = true);

// Decodes the UTF-8 character that starts at text[i]: returns its length in bytes and puts its
// code point into |code|, or returns 0 when the bytes there are no well-formed character (cut
// short, overlong, a surrogate, beyond U+10FFFF, a stray continuation byte).
size_t DecodeUtf8(std::string_view text, size_t i, char32_t* code);
// Whether all of |text| is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);
// The length of |text| in UTF-16 code units, as spreadsheets count characters; a byte that is no
// well-formed character counts as one.
size_t Utf16Length(std::string_view text);

// The longest prefix of |text| of at most |max_bytes| bytes that does not end inside a UTF-8
// character.
std::string_view CutAtCharacterBoundary(std::string_view text, size_t max_bytes);

}  // namespace everysheet
