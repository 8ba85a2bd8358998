// Cell names such as "A10" and the row and column they stand for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace everysheet {

struct CellAddress {
  int32_t row = 0;     // from 1
  int32_t column = 0;  // from 1; A is 1, Z 26, AA 27

  friend bool operator==(const CellAddress&, const CellAddress&) = default;
};

// Decodes an upper-case cell name: the letters A to Z before the first digit are the column,
// the rest is the row as integer text. Throws everysheet::Error "'%s' 不是一个有效的单元格名"
// when the column part is empty or holds anything but A to Z, and the integer-text message when
// the row part is not integer text (with an empty text when the name holds no digit). Whether
// the row and column lie inside a worksheet is left to the spreadsheet application.
CellAddress DecodeCellName(std::string_view name);

// The name of a cell, e.g. "AB5", for messages.
std::string CellNameOf(CellAddress address);

}  // namespace everysheet
