// What the engine needs from the styles part: which cell formats show numbers as dates or
// times, and which leave cells unlocked on a protected worksheet.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace everysheet::xlsx {

class Styles {
 public:
  Styles() = default;  // a workbook without a styles part: default formats, all locked
  // Parses the styles part; DamagedData when it is not XML.
  static Styles Parse(const std::string& part, std::string_view content);

  // Whether cell format |xf| (a cell's s attribute, 0 when absent) formats numbers as a date
  // or a time.
  bool IsDateFormat(int xf) const;
  // Whether cell format |xf| locks the cell when its worksheet is protected.
  bool IsLocked(int xf) const;

 private:
  struct CellFormat {
    bool date = false;
    bool locked = true;
  };
  std::vector<CellFormat> formats_;
  friend class StylesHandler;
};

}  // namespace everysheet::xlsx
