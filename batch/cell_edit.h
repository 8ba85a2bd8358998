// The six edit operations on the text of one cell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace everysheet {

// Numbered as the window's operation list; its selected index is used without translation.
enum class CellEditKind : int {
  PrependText = 0,
  AppendText = 1,
  DeleteText = 2,
  ReplaceText = 3,
  CountUp = 4,
  CountDown = 5,
};

// True for the operations that read the cell's old text (0 to 3).
bool ReadsOldText(int kind);

// True for the operations that fill a template with the counter (4 and 5).
bool IsCounting(int kind);

// The counter of a counting operation has left the 32-bit range: what() is
// "计数 2147483648 超出了整数范围（-2147483648 到 2147483647）".
class CountOutOfRange : public Error {
 public:
  explicit CountOutOfRange(int64_t counter);
};

// The new text of a cell for operation |kind|, or nothing for an index outside 0 to 5.
// |old_text| is used by kinds 0 to 3 only, |parameter2| by ReplaceText only. The counting
// operations format |parameter1| with |counter| and then move it by one. The counter never
// wraps: one that has moved past an end of the 32-bit range is refused with CountOutOfRange
// when it is next to be used, and stays as it is. Throws everysheet::Error for a template that
// cannot be filled.
std::optional<std::string> ApplyCellEdit(int kind, std::string_view old_text,
                                         std::string_view parameter1, std::string_view parameter2,
                                         int64_t& counter);

}  // namespace everysheet
