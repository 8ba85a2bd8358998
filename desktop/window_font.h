// The font of a window and every control in it: "宋体", 16 pixels high at 96 dots per inch.
#pragma once

#include <string>
#include <vector>

namespace everysheet {

inline constexpr char kWindowFontFamily[] = "宋体";
inline constexpr int kWindowFontPixels = 16;

// The faces to use, in this order, where "宋体" is not installed: its own Latin names, then the
// Song/Ming faces free systems carry. A window then takes any face that writes simplified
// Chinese.
const std::vector<std::string>& WindowFontSubstitutes();

}  // namespace everysheet
