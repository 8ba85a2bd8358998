#include "spreadsheet/serial_date.h"

#include <cmath>
#include <cstdio>

namespace everysheet {
namespace {

// Howard Hinnant's days_from_civil and civil_from_days, counted from 1970-01-01.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  unsigned month;
  unsigned day;
};

Civil CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

constexpr int64_t kDays1970To18991230 = -25569;
constexpr int64_t kPhantomDay = 60;  // 1900-02-29
// The last serial shown as a date: 9999-12-31.
constexpr double kLastSerialDay = 2958465;

}  // namespace

int64_t DaysSince18991230(int32_t year, int32_t month, int32_t day) {
  return DaysFromCivil(year, month, day) - kDays1970To18991230;
}

std::optional<double> SerialFromCalendar(int32_t year, int32_t month, int32_t day,
                                         double seconds_of_day) {
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  if (year == 1900 && month == 2 && day == 29) return kPhantomDay + seconds_of_day / 86400.0;
  const int64_t days = DaysSince18991230(year, month, day);
  const Civil back = CivilFromDays(days + kDays1970To18991230);
  if (back.month != static_cast<unsigned>(month) || back.day != static_cast<unsigned>(day)) {
    return std::nullopt;  // 31 April and the like
  }
  // Up to 1900-02-28 the days since 1899-12-30 are one more than the serial.
  const int64_t serial = days < kPhantomDay + 1 ? days - 1 : days;
  if (serial < 0) return std::nullopt;
  return static_cast<double>(serial) + seconds_of_day / 86400.0;
}

std::optional<std::string> SerialDateText(double serial) {
  if (!std::isfinite(serial) || serial < 0 || serial >= kLastSerialDay + 1) return std::nullopt;
  auto day = static_cast<int64_t>(std::floor(serial));
  auto seconds = static_cast<int64_t>(std::llround((serial - static_cast<double>(day)) * 86400));
  if (seconds >= 86400) {
    ++day;
    seconds -= 86400;
  }
  char time[16];
  std::snprintf(time, sizeof time, "%d:%02d:%02d", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  if (day == 0) return time;

  char date[32];
  if (day == kPhantomDay) {
    std::snprintf(date, sizeof date, "1900/2/29");
  } else {
    // Serial 1 is 1899-12-30 plus one day; from 61 on the phantom day is taken back.
    const Civil civil = CivilFromDays(kDays1970To18991230 + day + (day < kPhantomDay ? 1 : 0));
    std::snprintf(date, sizeof date, "%lld/%u/%u", static_cast<long long>(civil.year), civil.month,
                  civil.day);
  }
  std::string text = date;
  if (seconds != 0) text += std::string(" ") + time;
  return text;
}

}  // namespace everysheet
