// The upper-case form of one character, by which texts are compared without regard to case.
#pragma once

#include <cstdint>

namespace everysheet {

// The simple (one character to one character) upper-case mapping of the Unicode code point
// |c|; a character without one maps to itself. On Linux ICU's, the same in every locale; on
// Windows the system's, by the user's locale.
int32_t UpperCaseCodePoint(int32_t c);

}  // namespace everysheet
