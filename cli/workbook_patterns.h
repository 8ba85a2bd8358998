// The workbook arguments as the user meant them. On Windows the shell hands `*` and `?` over
// as typed, and each program expands them itself: a workbook argument whose file name (its last
// part) holds either stands for the files in that folder whose names it matches, letter case
// ignored, in the order of their names; folders and hidden or system files are left out. A
// pattern that matches nothing stays as it is, so that the run names it as missing. Elsewhere
// the shell has expanded them already and the arguments are returned unchanged.
#pragma once

#include <string>
#include <vector>

namespace everysheet::cli {

std::vector<std::string> ExpandWorkbookPatterns(const std::vector<std::string>& arguments);

// Whether |name| matches |pattern| (`*` any run of characters, `?` one character), letter case
// ignored. Windows only.
bool MatchesFilePattern(const std::wstring& pattern, const std::wstring& name);

}  // namespace everysheet::cli
