#include "spreadsheet/column_letters.h"

namespace everysheet {

std::string ColumnLetters(int64_t column) {
  std::string letters;
  for (int64_t c = column; c > 0; c = (c - 1) / 26) {
    letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
  }
  return letters;
}

}  // namespace everysheet
