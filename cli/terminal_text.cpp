#include "cli/terminal_text.h"

#include "util/text.h"

namespace everysheet::cli {
namespace {

// The characters beyond ASCII that a terminal acts on or that turn a line around.
bool ShownEscaped(char32_t code) {
  return (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
         (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) ||
         code == 0x2028 || code == 0x2029;
}

void AppendHex(std::string& shown, const char* lead, unsigned value, int digits) {
  shown += lead;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    shown += HexDigit((value >> shift) & 0xF, false);
  }
}

}  // namespace

std::string TerminalText(std::string_view text, TerminalQuoting quoting) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      char32_t code = 0;
      const size_t length = DecodeUtf8(text, i, &code);
      if (length == 0) {
        AppendHex(shown, "\\x", byte, 2);
        ++i;
      } else if (ShownEscaped(code)) {
        AppendHex(shown, "\\u", static_cast<unsigned>(code), 4);
        i += length;
      } else {
        shown.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    ++i;
    switch (byte) {
      case '\n':
        shown += "\\n";
        break;
      case '\r':
        shown += "\\r";
        break;
      case '\t':
        shown += "\\t";
        break;
      case '"':
        shown += quoting == TerminalQuoting::kQuoted ? "\\\"" : "\"";
        break;
      case '\\':
        shown += quoting == TerminalQuoting::kPlain ? "\\" : "\\\\";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          AppendHex(shown, "\\x", byte, 2);
        } else {
          shown += static_cast<char>(byte);
        }
    }
  }
  return shown;
}

}  // namespace everysheet::cli
