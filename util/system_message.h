// Windows only: the system's text for an error code, as users see it in message boxes.
#pragma once

#include <cstdint>
#include <string>

namespace everysheet {

// The text Windows has for |code| (a Win32 error or an HRESULT) in the user's language, with
// trailing blanks, control characters and periods ("." and "。") removed; empty when it has
// none.
std::string SystemMessage(uint32_t code);

// |text| without trailing blanks, control characters and periods ("." and "。").
std::string TrimMessage(std::string text);

}  // namespace everysheet
