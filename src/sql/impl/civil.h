/*
 * Converts between calendar dates and day counts with integer arithmetic alone. Both directions
 * use years that start in March, which puts the leap day last, and 400-year eras of 146097 days.
 */
#pragma once

#include <cstdint>

namespace quillmar::sql::impl {

// Plain division truncates toward zero; here -1 by 12 gives 0 - 1 = -1.
inline int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

/// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12).
inline int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // January and February belong to the March-based year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct CivilDate {
  int64_t year;
  int64_t month;
  int64_t day;
};

/// The date of a day count since 1970-01-01.
inline CivilDate CivilFromDays(int64_t days) {
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // Turns the March-based index back: 0 is March, 10 is January.
  const int64_t m = mp + (mp < 10 ? 3 : -9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

}  // namespace quillmar::sql::impl
