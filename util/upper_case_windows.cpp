#include <windows.h>

#include "util/upper_case.h"

namespace everysheet {

int32_t UpperCaseCodePoint(int32_t c) {
  if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return c;
  wchar_t units[2];
  int length = 1;
  if (c < 0x10000) {
    units[0] = static_cast<wchar_t>(c);
  } else {
    units[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
    units[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    length = 2;
  }
  wchar_t upper[2];
  // By the user's locale, as the system's own text routines upper-case.
  if (LCMapStringEx(LOCALE_NAME_USER_DEFAULT, LCMAP_UPPERCASE, units, length, upper, 2, nullptr,
                    nullptr, 0) != length) {
    return c;
  }
  if (length == 1) return upper[0];
  return 0x10000 + ((upper[0] - 0xD800) << 10) + (upper[1] - 0xDC00);
}

}  // namespace everysheet
