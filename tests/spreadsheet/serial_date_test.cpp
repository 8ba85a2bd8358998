// How dates become serials and serials text. The texts of the usual serials are tested through
// the batch layer's value text and, on real files, through every engine.
#include "spreadsheet/serial_date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace everysheet {
namespace {

TEST(SerialDateTest, CalendarDatesCountLikeTheSpreadsheetApplication) {
  struct Case {
    int32_t year, month, day;
    double seconds;
    std::optional<double> serial;
  } cases[] = {
      {1900, 1, 1, 0, 1},
      {1900, 2, 28, 0, 59},
      {1900, 2, 29, 0, 60},  // the day the 1900 system counts that never was
      {1900, 3, 1, 0, 61},
      {1899, 12, 31, 43200, 0.5},  // a time of day alone
      {2024, 3, 1, 43200, 45352.5},
      {9999, 12, 31, 0, 2958465},
      {1899, 12, 30, 0, std::nullopt},
      {2023, 4, 31, 0, std::nullopt},
      {2023, 2, 29, 0, std::nullopt},
      {2023, 13, 1, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SerialFromCalendar(c.year, c.month, c.day, c.seconds), c.serial)
        << c.year << "-" << c.month << "-" << c.day;
  }
  EXPECT_EQ(DaysSince18991230(1904, 1, 1), kDate1904Offset);
  EXPECT_EQ(SerialFrom1904(0), *SerialFromCalendar(1904, 1, 1));
}

TEST(SerialDateTest, SerialsThatAreNoDateHaveNoDateText) {
  for (const double serial : {-0.5, 2958466.0, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(SerialDateText(serial), std::nullopt) << serial;
  }
  // Each calendar date reads back as itself, the phantom day included.
  EXPECT_EQ(SerialDateText(*SerialFromCalendar(1900, 2, 29)), "1900/2/29");
  EXPECT_EQ(SerialDateText(*SerialFromCalendar(2000, 2, 29, 3661)), "2000/2/29 1:01:01");
}

}  // namespace
}  // namespace everysheet
