// The operation list of a window: its six items, the guidance shown for each, and how the
// list's text decides which item is selected.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace everysheet {

// The items, in the order of CellEditKind (UTF-8).
const std::array<std::string, 6>& OperationItems();

// The guidance for the operation at |index|: the first line replaces the guidance box's text,
// the others are added below it, each on a line of its own. Null for an index outside 0 to 5,
// which leaves the guidance box as it is.
const std::vector<std::string>* OperationGuidance(int index);

// The guidance's lines joined by |line_break|, with none behind the last one.
std::string JoinedGuidance(const std::vector<std::string>& lines, std::string_view line_break);

// The selected index for the list's |text|: the item whose text it is exactly, -1 when it is
// no item's text.
int OperationIndexOfText(std::string_view text);

// The item that typing |typed| completes: the first one whose text begins with it; none for
// an empty |typed| or one that begins no item.
std::optional<int> CompletedOperation(std::string_view typed);

}  // namespace everysheet
