// The font of a window and every control in it: "宋体", 16 pixels high at 96 dots per inch.
#pragma once

#include <string>
#include <vector>

namespace everysheet {

inline constexpr char kWindowFontFamily[] = "宋体";
inline constexpr int kWindowFontPixels = 16;

// The faces to use, in this order, where "宋体" is not installed: its own Latin names, then the
// Song/Ming faces free systems carry. For a window that draws with one face; it then takes any
// face that writes simplified Chinese.
const std::vector<std::string>& WindowFontSubstitutes();

// The same for a window that takes each character from the first face that has it: "宋体"'s
// own names, then Latin faces whose l, 1, I and | look different (the Ming faces' Latin letters
// are small serif ones whose l reads as 1), then the Song/Ming faces for the Chinese.
const std::vector<std::string>& WindowFontFallbacks();

}  // namespace everysheet
