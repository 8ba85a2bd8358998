#include "libreoffice/cell_reading.h"

#include <gtest/gtest.h>

#include "spreadsheet/serial_date.h"

namespace everysheet {
namespace {

// LibreOffice keeps the serials of an Excel workbook as they were written; what they show is
// what the spreadsheet application shows, the phantom 29 February 1900 included.
TEST(ExcelSerialFromLibreOfficeTest, KeepsTheSerialsExcelWrote) {
  const int64_t k1899 = DaysSince18991230(1899, 12, 30);
  const int64_t k1904 = DaysSince18991230(1904, 1, 1);
  struct Case {
    double libreoffice;
    int64_t null_date_days;
    const char* text;
  } cases[] = {
      {0.25, k1899, "6:00:00"},  // a time of day alone
      {1, k1899, "1900/1/1"},      {1.5, k1899, "1900/1/1 12:00:00"},
      {59, k1899, "1900/2/28"},    {60, k1899, "1900/2/29"},
      {61, k1899, "1900/3/1"},     {45356.5, k1899, "2024/3/5 12:00:00"},
      {0, k1904, "1904/1/1"},  // a 1904-based workbook
      {34603, k1904, "1998/9/27"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SerialDateText(ExcelSerialFromLibreOffice(c.libreoffice, c.null_date_days)), c.text)
        << c.libreoffice << " from null date +" << c.null_date_days;
  }
}

TEST(NumberCellValueTest, ByFormatTypeFormulaAndDisplay) {
  constexpr int32_t kNumber = 16, kDate = 2, kTime = 4, kDateTime = 6, kLogical = 1024;
  constexpr int32_t kCurrency = 8, kPercent = 128;
  struct Case {
    double value;
    int32_t format_type;
    const char* formula;
    const char* display;
    CellValue expected;
  } cases[] = {
      {12.5, kNumber, "", "12.5", CellValue::Number(12.5)},
      {3, kCurrency, "", "¥3.00", CellValue::Number(3)},
      {0.5, kPercent, "", "50%", CellValue::Number(0.5)},
      {45356, kDate, "", "2024-03-05", CellValue::Date(45356)},
      {0.75, kTime, "", "18:00", CellValue::Date(0.75)},
      {45356.25, kDateTime, "=NOW()", "", CellValue::Date(45356.25)},
      {1, kLogical, "", "TRUE", CellValue::Boolean(true)},
      {0, kLogical, "", "FALSE", CellValue::Boolean(false)},
      // Booleans of Excel workbooks arrive as these formulas under a general format.
      {1, kNumber, "=TRUE()", "1", CellValue::Boolean(true)},
      {0, kNumber, "=false()", "0", CellValue::Boolean(false)},
      {1, kNumber, "=A1>0", "TRUE", CellValue::Boolean(true)},
      // A plain 1 or a formula that only yields 1 stays a number.
      {1, kNumber, "", "TRUE", CellValue::Number(1)},
      {1, kNumber, "=2-1", "1", CellValue::Number(1)},
      {2, kNumber, "=TRUE()+1", "2", CellValue::Number(2)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumberCellValue(c.value, c.format_type, 0, c.formula, c.display), c.expected)
        << c.value << " " << c.formula << " " << c.display;
  }
}

TEST(FormulaErrorTextTest, SpreadsheetCodesAndOthers) {
  EXPECT_EQ(FormulaErrorText(32767), "#N/A");
  EXPECT_EQ(FormulaErrorText(532), "#DIV/0!");
  EXPECT_EQ(FormulaErrorText(519), "#VALUE!");
  EXPECT_EQ(FormulaErrorText(524), "#REF!");
  EXPECT_EQ(FormulaErrorText(525), "#NAME?");
  EXPECT_EQ(FormulaErrorText(503), "#NUM!");
  EXPECT_EQ(FormulaErrorText(521), "#NULL!");
  EXPECT_EQ(FormulaErrorText(522), "Err:522");
}

}  // namespace
}  // namespace everysheet
