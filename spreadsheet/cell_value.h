// What a spreadsheet engine reports for the content of one cell.
#pragma once

#include <string>

namespace everysheet {

struct CellValue {
  enum class Kind {
    kEmpty,    // no cell, or a cell without a value
    kText,     // text holds the UTF-8 text
    kNumber,   // number holds the value
    kDate,     // number holds the serial day number of the 1900 date system (1 = 1900-01-01,
               // 60 = the nonexistent 1900-02-29, fractions are the time of day); engines of
               // 1904-based workbooks convert before reporting
    kBoolean,  // boolean holds the value
    kError,    // an error value such as #N/A; text holds its code
    kNull,     // a value without any text form
  };

  Kind kind = Kind::kEmpty;
  std::string text;
  double number = 0;
  bool boolean = false;

  static CellValue Empty() { return {}; }
  static CellValue Text(std::string t) { return {Kind::kText, std::move(t), 0, false}; }
  static CellValue Number(double n) { return {Kind::kNumber, {}, n, false}; }
  static CellValue Date(double serial) { return {Kind::kDate, {}, serial, false}; }
  static CellValue Boolean(bool b) { return {Kind::kBoolean, {}, 0, b}; }
  static CellValue ErrorValue(std::string code) {
    return {Kind::kError, std::move(code), 0, false};
  }
  static CellValue Null() { return {Kind::kNull, {}, 0, false}; }

  friend bool operator==(const CellValue&, const CellValue&) = default;
};

}  // namespace everysheet
