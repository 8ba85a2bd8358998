// What the tests of WorkbookFile share on every system.
#pragma once

#include <functional>
#include <string>

#include "save/workbook_file.h"

namespace everysheet::testing {

// The bytes |file| holds.
std::string Content(const WorkbookFile& file);

// Writes |bytes| the way an engine does: in pieces, at offsets, the last piece first.
std::function<void(NewWorkbookContent&)> Writes(const std::string& bytes);

}  // namespace everysheet::testing
