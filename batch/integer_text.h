// The one rule by which whole numbers typed by the user are read.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace everysheet {

// Leading spaces, then either an optional sign and decimal digits within the 32-bit range, or
// one of the prefixes "$", "x", "X", "0x", "0X" and one to eight significant hexadecimal digits
// read as a 32-bit pattern. Nothing may follow. Any other text gives nothing.
std::optional<int32_t> ParseIntegerText(std::string_view text);

// As ParseIntegerText, but throws everysheet::Error "'%s' 不是一个有效的整形值".
int32_t IntegerTextOrThrow(std::string_view text);

}  // namespace everysheet
