// Dates as spreadsheets keep them: serial day numbers, and the text a date shows as.
//
// In the 1900 date system serial 1 is 1900-01-01 and 59 is 1900-02-28; 60 is a 29 February
// 1900 that never was, which the spreadsheet application counts all the same, so that from 61
// (1900-03-01) on every serial is one more than the days since 1899-12-31. The fraction is the
// time of day. In the 1904 date system serial 0 is 1904-01-01. CellValue::Date always holds a
// serial of the 1900 system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace everysheet {

// The 1900-system serial of 1904-01-01, serial 0 of the 1904 system.
inline constexpr double kDate1904Offset = 1462;

// The 1900-system serial of a serial of the 1904 system.
inline double SerialFrom1904(double serial_1904) { return serial_1904 + kDate1904Offset; }

// Days from 1899-12-30 to the given date of the proleptic Gregorian calendar (no phantom day).
int64_t DaysSince18991230(int32_t year, int32_t month, int32_t day);

// The 1900-system serial of a calendar date and |seconds_of_day| after its midnight, as the
// spreadsheet application counts it (1900-01-01 is 1, 1900-02-28 59, 1900-03-01 61; 1899-12-31
// is 0, a time of day alone; the phantom 1900-02-29 is 60). nullopt for an earlier date or one that
// does not exist (month 13, 31 April).
std::optional<double> SerialFromCalendar(int32_t year, int32_t month, int32_t day,
                                         double seconds_of_day = 0);

// A serial as the spreadsheet application shows it in a date cell: "yyyy/M/d", with
// " H:mm:ss" when there is a time of day (rounded to the second), and "H:mm:ss" alone for a
// serial below 1; serial 60 is "1900/2/29". nullopt for a serial that is no date: not finite,
// negative, or past 9999-12-31 (2958465 and its fractions are the last).
std::optional<std::string> SerialDateText(double serial);

}  // namespace everysheet
