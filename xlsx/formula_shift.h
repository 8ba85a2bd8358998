// Moving a formula from one cell to another the way a spreadsheet application copies it:
// relative references shift with it, absolute ones ($A$1) stay.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace everysheet::xlsx {

// |formula| (as stored in a cell's <f>, without '=') with every relative row part moved by
// |rows| and every relative column part by |columns|. References in strings, sheet names,
// function names and structured references are left alone; a reference moved off the sheet
// becomes #REF!.
std::string ShiftFormula(std::string_view formula, int32_t rows, int32_t columns);

}  // namespace everysheet::xlsx
