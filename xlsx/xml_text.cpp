/*
 * Turns UTF-8 text into XML attribute values or element content, and turns cell text back into
 * plain UTF-8. Attribute values and ordinary element text share one escaper, which a flag makes
 * stricter for attributes. Cell text takes its own route because it also needs _xHHHH_ codes.
 * Decoding undoes those codes but not XML entities, so it expects text whose entities are already
 * resolved. No state is kept between calls.
 */
#include "xlsx/xml_text.h"

#include <cstdint>
#include <cstdio>

#include "util/text.h"

namespace everysheet::xlsx {
namespace {

// The value of hexadecimal digits that IsEscapeAt has checked.
uint32_t HexValue(std::string_view digits) {
  // Each digit shifts the value by four bits, so "005F" runs through 0, 0, 5 and ends at 0x5F.
  uint32_t value = 0;
  for (char c : digits) value = value << 4 | static_cast<uint32_t>(HexDigitValue(c));
  return value;
}

// Whether text[i..] starts with "_xHHHH_".
bool IsEscapeAt(std::string_view text, size_t i) {
  // The length test must come first, because it keeps the indexes up to i + 6 inside the text.
  return i + 7 <= text.size() && text[i] == '_' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
         HexDigitValue(text[i + 2]) >= 0 && HexDigitValue(text[i + 3]) >= 0 &&
         HexDigitValue(text[i + 4]) >= 0 && HexDigitValue(text[i + 5]) >= 0 && text[i + 6] == '_';
}

std::string Escaped(char32_t code) {
  // Seven characters and the terminator fill this buffer exactly, so a code may have four hex
  // digits at most; the callers pass nothing above 0xFFFF.
  char buf[8];
  std::snprintf(buf, sizeof buf, "_x%04X_", static_cast<unsigned>(code));
  return buf;
}

}  // namespace

namespace {

// Markup characters always; in attribute values also the quote and the blanks that attribute
// normalisation would turn into spaces.
std::string Escape(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      // XML parsers turn a bare carriage return into a line feed, so it needs a character
      // reference in both modes.
      case '\r':
        out += "&#13;";
        break;
      case '"':
        out += attribute ? "&quot;" : "\"";
        break;
      case '\t':
        out += attribute ? "&#9;" : "\t";
        break;
      case '\n':
        out += attribute ? "&#10;" : "\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string EscapeAttribute(std::string_view value) { return Escape(value, true); }

std::string EscapeXmlText(std::string_view text) { return Escape(text, false); }

std::string EscapeCellText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const size_t length = DecodeUtf8(text, i, &code);
    if (length == 0) {  // callers pass valid UTF-8; keep the output well formed anyway
      out += '?';
      ++i;
      continue;
    }
    // Coding the first underscore is enough: a literal "_x000D_" becomes "_x005F_x000D_", which
    // decodes to the same seven characters and not to a carriage return.
    if (code == '_' && IsEscapeAt(text, i)) {
      out += Escaped('_');
    } else if ((code < 0x20 && code != '\t' && code != '\n') || code == 0xFFFE || code == 0xFFFF) {
      out += Escaped(code);
    } else if (code == '&') {
      out += "&amp;";
    } else if (code == '<') {
      out += "&lt;";
    } else if (code == '>') {
      out += "&gt;";
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

bool NeedsSpacePreserve(std::string_view text) {
  if (text.empty()) return false;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  return blank(text.front()) || blank(text.back());
}

std::string DecodeCellText(std::string_view text) {
  if (text.find('_') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (IsEscapeAt(text, i)) {
      uint32_t code = HexValue(text.substr(i + 2, 4));
      i += 7;
      // Characters above 0xFFFF come as two escapes: "_xD83D__xDE00_" gives 0x10000 + (0x3D << 10)
      // + 0x200 = 0x1F600. If the second is no low half, i stays on it and it is decoded by
      // itself.
      if (code >= 0xD800 && code <= 0xDBFF && IsEscapeAt(text, i)) {
        const uint32_t low = HexValue(text.substr(i + 2, 4));
        if (low >= 0xDC00 && low <= 0xDFFF) {
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          i += 7;
        }
      }
      if (code < 0x80) {
        out += static_cast<char>(code);
      } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
      } else if (code >= 0xD800 && code <= 0xDFFF) {
        out += '?';  // half of a pair
      } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
      }
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace everysheet::xlsx
