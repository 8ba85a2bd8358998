#include "xlsx/formula_shift.h"

#include <optional>

#include "util/text.h"
#include "xlsx/cell_reference.h"

namespace everysheet::xlsx {
namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsTokenChar(char c) {
  return IsLetter(c) || IsDigit(c) || c == '_' || c == '.' || c == '$' || c == '\\' ||
         static_cast<unsigned char>(c) >= 0x80;
}

struct Part {
  bool absolute = false;
  int64_t value = 0;
};

// "$AB" → column part; returns nullopt unless |text| is exactly that.
std::optional<Part> ColumnPart(std::string_view text) {
  Part part;
  size_t i = 0;
  if (i < text.size() && text[i] == '$') part.absolute = true, ++i;
  const size_t start = i;
  while (i < text.size() && IsLetter(text[i])) {
    part.value = part.value * 26 + (AsciiLower(text[i]) - 'a' + 1);
    ++i;
  }
  if (i == start || i - start > 3 || i != text.size()) return std::nullopt;
  return part;
}

std::optional<Part> RowPart(std::string_view text) {
  Part part;
  size_t i = 0;
  if (i < text.size() && text[i] == '$') part.absolute = true, ++i;
  const size_t start = i;
  while (i < text.size() && IsDigit(text[i])) {
    part.value = part.value * 10 + (text[i] - '0');
    if (part.value > kMaxRow) return std::nullopt;
    ++i;
  }
  if (i == start || i != text.size() || part.value < 1) return std::nullopt;
  return part;
}

// Splits "$A$1" into its column and row parts.
bool SplitCell(std::string_view text, Part* column, Part* row) {
  size_t i = 0;
  if (i < text.size() && text[i] == '$') ++i;
  while (i < text.size() && IsLetter(text[i])) ++i;
  const auto c = ColumnPart(text.substr(0, i));
  const auto r = RowPart(text.substr(i));
  if (!c || !r || c->value > kMaxColumn) return false;
  *column = *c;
  *row = *r;
  return true;
}

// The moved part, or nullopt when it leaves the sheet.
std::optional<std::string> MovedColumn(const Part& part, int32_t by) {
  const int64_t value = part.absolute ? part.value : part.value + by;
  if (value < 1 || value > kMaxColumn) return std::nullopt;
  return (part.absolute ? "$" : "") + ColumnLetters(static_cast<int32_t>(value));
}

std::optional<std::string> MovedRow(const Part& part, int32_t by) {
  const int64_t value = part.absolute ? part.value : part.value + by;
  if (value < 1 || value > kMaxRow) return std::nullopt;
  return (part.absolute ? "$" : "") + std::to_string(value);
}

}  // namespace

std::string ShiftFormula(std::string_view formula, int32_t rows, int32_t columns) {
  std::string out;
  out.reserve(formula.size() + 8);
  size_t i = 0;
  while (i < formula.size()) {
    const char c = formula[i];
    if (c == '"' || c == '\'') {  // string literal or quoted sheet name, quotes doubled inside
      size_t j = i + 1;
      while (j < formula.size()) {
        if (formula[j] == c) {
          if (j + 1 < formula.size() && formula[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      j = std::min(j + 1, formula.size());
      out.append(formula.substr(i, j - i));
      i = j;
    } else if (c == '[') {  // workbook index or structured reference, possibly nested
      int depth = 0;
      size_t j = i;
      for (; j < formula.size(); ++j) {
        if (formula[j] == '\'' && j + 1 < formula.size()) {  // escaped bracket in a column name
          ++j;
          continue;
        }
        if (formula[j] == '[') ++depth;
        if (formula[j] == ']' && --depth == 0) break;
      }
      j = std::min(j + 1, formula.size());
      out.append(formula.substr(i, j - i));
      i = j;
    } else if (c == '#') {  // error literal such as #REF! or #N/A
      size_t j = i + 1;
      while (j < formula.size() && (IsLetter(formula[j]) || IsDigit(formula[j]) ||
                                    formula[j] == '/' || formula[j] == '!' || formula[j] == '?')) {
        ++j;
      }
      out.append(formula.substr(i, j - i));
      i = j;
    } else if (IsTokenChar(c)) {
      size_t j = i;
      while (j < formula.size() && IsTokenChar(formula[j])) ++j;
      const std::string_view token = formula.substr(i, j - i);
      const char next = j < formula.size() ? formula[j] : '\0';
      const char previous = i > 0 ? formula[i - 1] : '\0';
      Part column;
      Part row;
      if (next == '(' || next == '!') {
        out.append(token);
      } else if (SplitCell(token, &column, &row)) {
        const auto moved_column = MovedColumn(column, columns);
        const auto moved_row = MovedRow(row, rows);
        out += moved_column && moved_row ? *moved_column + *moved_row : "#REF!";
      } else if ((next == ':' || previous == ':') && ColumnPart(token)) {
        const auto moved = MovedColumn(*ColumnPart(token), columns);
        out += moved ? *moved : "#REF!";
      } else if ((next == ':' || previous == ':') && RowPart(token)) {
        const auto moved = MovedRow(*RowPart(token), rows);
        out += moved ? *moved : "#REF!";
      } else {
        out.append(token);
      }
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace everysheet::xlsx
