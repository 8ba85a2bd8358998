#include "batch/cell_name.h"

#include <algorithm>
#include <string>

#include "batch/integer_text.h"
#include "spreadsheet/column_letters.h"
#include "util/error.h"

namespace everysheet {

CellAddress DecodeCellName(std::string_view name) {
  const size_t first_digit = name.find_first_of("0123456789");
  if (first_digit == std::string_view::npos) IntegerTextOrThrow("");

  const std::string_view letters = name.substr(0, first_digit);
  const bool letters_only =
      std::all_of(letters.begin(), letters.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  if (letters.empty() || !letters_only) {
    throw Error("'" + std::string(name) + "' 不是一个有效的单元格名");
  }
  // Columns beyond any worksheet stay beyond it: the value saturates instead of wrapping.
  int64_t column = 0;
  for (char c : letters) column = std::min<int64_t>(column * 26 + (c - 'A' + 1), INT32_MAX);

  CellAddress address;
  address.column = static_cast<int32_t>(column);
  address.row = IntegerTextOrThrow(name.substr(first_digit));
  return address;
}

std::string CellNameOf(CellAddress address) {
  return ColumnLetters(address.column) + std::to_string(address.row);
}

}  // namespace everysheet
