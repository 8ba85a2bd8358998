// What does not lie or point where it should in the Workbook stream of a saved .xls: BOUNDSHEET8
// positions, the shared string table's counts and its EXTSST, and on every worksheet the order
// of its rows and cells, the ROW spans, DIMENSIONS, the DBCELL of every block of rows and the
// INDEX. Read on its own terms, apart from the engine's edit, so that the edit's faults show.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace everysheet::xls::testing {

// Each problem as a line naming the record and what is wrong; none for a sound file.
std::vector<std::string> StructureProblems(std::string_view file);

}  // namespace everysheet::xls::testing
