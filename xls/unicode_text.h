// Text as BIFF8 keeps it (UTF-16 code units, or their low bytes alone when every high byte is
// zero) and as the rest of the program has it (UTF-8).
#pragma once

#include <string>
#include <string_view>

namespace everysheet::xls {

// Appends the UTF-8 form of UTF-16 code units; a lone surrogate becomes U+FFFD.
void AppendUtf8(std::u16string_view units, std::string& out);
std::string Utf8FromUtf16(std::u16string_view units);
// The UTF-16 code units of UTF-8 |text|; a byte that is no well-formed character becomes U+FFFD.
std::u16string Utf16FromUtf8(std::string_view text);

// An XLUnicodeString (LABEL records): a 16-bit count, a flags byte and the characters. Throws
// FormatError when |data| is shorter than it says.
std::string ReadUnicodeString(std::string_view data);
// The same, but a string cut short yields the characters that are there.
std::string ReadUnicodeStringPrefix(std::string_view data);

}  // namespace everysheet::xls
