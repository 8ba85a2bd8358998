// The six edit operations on the text of one cell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// The new text of a cell for operation |kind|, or nothing for an index outside 0 to 5.
// |old_text| is used by kinds 0 to 3 only, |parameter2| by ReplaceText only. The counting
// operations format |parameter1| with |counter| and then move it by one, wrapping at the ends
// of the 32-bit range. Throws everysheet::Error for a template that cannot be filled.
std::optional<std::string> ApplyCellEdit(int kind, std::string_view old_text,
                                         std::string_view parameter1, std::string_view parameter2,
                                         int32_t& counter);

}  // namespace everysheet
