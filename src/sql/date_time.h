#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.h"
#include "sql/time_zone.h"

namespace quillmar::sql {

/// A date-time value read from a database, on the wall clock of the zone the value
/// was read in, plus its instant.
struct DateTime {
  int32_t year = 1;
  int32_t month = 1;  // 1-12
  int32_t day = 1;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  int32_t nanosecond = 0;
  /// Milliseconds since 1970-01-01 00:00:00 UTC, rounded down (negative before it).
  int64_t unix_millis = 0;
  /// Offset of that wall clock from UTC, in seconds east.
  int32_t utc_offset_seconds = 0;

  bool operator==(const DateTime&) const = default;
};

/// Parses the text form databases send for dates and timestamps:
/// "Y-MM-DD", "Y-MM-DD HH:MM:SS[.fraction]", each optionally followed by a UTC
/// offset ("+01", "-05:30", "+00:53:28", "Z") and/or " BC". A value with an offset is
/// kept on that offset's wall clock; one without is read in `zone`. Out-of-range
/// fields are normalised the way calendar arithmetic does (month 0 is December of
/// the year before), and the all-zero date "0000-00-00[ 00:00:00]" yields the zero
/// value (year 1, January 1, UTC), as MySQL clients do.
Result<DateTime> ParseDateTime(std::string_view text, const TimeZone& zone);

/// The value for a wall-clock reading in a zone (fields normalised like above).
DateTime MakeDateTime(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second,
                      int32_t nanosecond, const TimeZone& zone);

}  // namespace quillmar::sql
