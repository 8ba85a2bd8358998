#include <unicode/uchar.h>

#include "util/upper_case.h"

namespace everysheet {

int32_t UpperCaseCodePoint(int32_t c) { return u_toupper(c); }

}  // namespace everysheet
