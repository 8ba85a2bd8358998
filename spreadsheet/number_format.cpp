#include "spreadsheet/number_format.h"

#include "util/text.h"

namespace everysheet {

bool IsBuiltInDateFormat(int id) {
  return (id >= 14 && id <= 22) || (id >= 45 && id <= 47) || (id >= 27 && id <= 36) ||
         (id >= 50 && id <= 58);
}

bool IsDateFormatCode(std::string_view code) {
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    switch (c) {
      case '"': {
        const size_t close = code.find('"', i + 1);
        if (close == std::string_view::npos) return false;
        i = close;
        break;
      }
      case '\\':
      case '_':
      case '*':
        ++i;  // the next character is literal text, padding or fill
        break;
      case '[': {
        const size_t close = code.find(']', i + 1);
        if (close == std::string_view::npos) return false;
        const std::string_view inside = code.substr(i + 1, close - i - 1);
        // Elapsed time: [h], [hh], [mm], [ss]; everything else in brackets is a colour, a
        // condition or a locale.
        if (!inside.empty() && inside.find_first_not_of(inside[0]) == std::string_view::npos) {
          const char t = AsciiLower(inside[0]);
          if (t == 'h' || t == 'm' || t == 's') return true;
        }
        i = close;
        break;
      }
      default: {
        const char lower = AsciiLower(c);
        if (c >= 'A' && c <= 'z' &&
            (lower == 'y' || lower == 'm' || lower == 'd' || lower == 'h' || lower == 's')) {
          return true;
        }
        if (lower == 'g' && code.substr(i).size() >= 7) {
          if (EqualsIgnoringAsciiCase(code.substr(i, 7), "general")) {
            i += 6;
            break;
          }
        }
        if (lower == 'e' && c >= 'A') {
          // "E+"/"E-" is a scientific exponent; e alone is the era year.
          const char next = i + 1 < code.size() ? code[i + 1] : '\0';
          if (next != '+' && next != '-') return true;
        }
        if (lower == 'g' && c >= 'A') return true;
        break;
      }
    }
  }
  return false;
}

}  // namespace everysheet
