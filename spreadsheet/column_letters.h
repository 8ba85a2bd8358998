// Column names as worksheets show them.
#pragma once

#include <cstdint>
#include <string>

namespace everysheet {

// The letters of column |column| (from 1): "A", "Z", "AA", "AB", "XFD" for 16384; "" below 1.
std::string ColumnLetters(int64_t column);

}  // namespace everysheet
