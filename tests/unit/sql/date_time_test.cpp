/*
 * Checks how SQL date and time text becomes a DateTime with calendar fields, nanoseconds, Unix
 * milliseconds and a UTC offset, and how time zones supply that offset. Zone and Parse record a
 * failure and return a usable default, so a test can go on to its other expectations. The zone
 * tests go both ways: from an instant to its offset, and from a wall-clock reading to its instant.
 */
#include "sql/date_time.h"

#include <gtest/gtest.h>

#include <string>

#include "sql/time_zone.h"

namespace quillmar::sql {
namespace {

TimeZone Zone(const char* name) {
  auto zone = TimeZone::Load(name);
  EXPECT_TRUE(zone.ok()) << name << ": " << zone.error().Text();
  return zone.ok() ? *zone : TimeZone::Utc();
}

DateTime Parse(std::string_view text, const TimeZone& zone = TimeZone::Utc()) {
  auto t = ParseDateTime(text, zone);
  EXPECT_TRUE(t.ok()) << text << ": " << t.error().Text();
  return t.ok() ? *t : DateTime{};
}

TEST(ParseDateTime, DateAndTimestampReadInUtc) {
  DateTime d = Parse("2024-02-29");
  EXPECT_EQ(d, (DateTime{2024, 2, 29, 0, 0, 0, 0, 1709164800000, 0}));
  DateTime t = Parse("2024-03-01 12:34:56.789");
  // The fraction appears twice: as 789000000 nanoseconds and as the last three digits of the Unix
  // milliseconds.
  EXPECT_EQ(t, (DateTime{2024, 3, 1, 12, 34, 56, 789000000, 1709296496789, 0}));
}

TEST(ParseDateTime, OffsetKeepsItsWallClock) {
  DateTime t = Parse("2024-03-01 12:34:56.789+01");
  EXPECT_EQ(t.hour, 12);
  EXPECT_EQ(t.utc_offset_seconds, 3600);
  // The fields keep the reading 12:34, but at +01 that moment lies one hour earlier in UTC, hence
  // the subtraction.
  EXPECT_EQ(t.unix_millis, 1709296496789 - 3600000);

  EXPECT_EQ(Parse("2024-03-01 12:00:00+05:30").unix_millis, 1709294400000 - 19800000);
  // Offsets may carry seconds, as old local times do. The sign covers all three parts: -(53 * 60 +
  // 28) is -3208.
  EXPECT_EQ(Parse("1900-01-01 00:00:00-00:53:28").utc_offset_seconds, -(53 * 60 + 28));
  EXPECT_EQ(Parse("2024-03-01T12:00:00Z").unix_millis, 1709294400000);
}

TEST(ParseDateTime, FractionsAndNegativeInstants) {
  // Digits are filled up on the right to nine places, so .5 is 500000000. The next line has ten
  // digits, and the tenth is dropped.
  EXPECT_EQ(Parse("2024-01-01 00:00:00.5").nanosecond, 500000000);
  EXPECT_EQ(Parse("2024-01-01 00:00:00.1234567891").nanosecond, 123456789);
  // Milliseconds round down, also before 1970.
  DateTime before = Parse("1969-12-31 23:59:59.9995");
  // The instant is half a millisecond before 1970. Cutting towards zero would give 0 and move it
  // into the next year.
  EXPECT_EQ(before.unix_millis, -1);
  EXPECT_EQ(before.year, 1969);
}

TEST(ParseDateTime, BeforeChrist) {
  DateTime t = Parse("0044-03-15 12:00:00 BC");
  // There is no year 0 before Christ: 1 BC counts as 0, so 44 BC is 1 - 44 = -43.
  EXPECT_EQ(t.year, -43);
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.day, 15);
}

TEST(ParseDateTime, MysqlZeroDateIsTheZeroValue) {
  for (const char* text : {"0000-00-00", "0000-00-00 00:00:00", "0000-00-00 00:00:00.000"}) {
    DateTime t = Parse(text, Zone("Europe/Berlin"));
    // The zero value is midnight on 1 January of year 1 in UTC. Its offset stays 0 although Berlin
    // was passed in, so the zone plays no part here.
    EXPECT_EQ(t, (DateTime{1, 1, 1, 0, 0, 0, 0, -62135596800000, 0})) << text;
  }
}

TEST(ParseDateTime, NormalisesOutOfRangeFields) {
  // Month 0 of 2024 is the month before January, so December 2023. Below, 30 February 2023 lies
  // two days past the 28th and becomes 2 March.
  DateTime t = Parse("2024-00-10");
  EXPECT_EQ(t.year, 2023);
  EXPECT_EQ(t.month, 12);
  EXPECT_EQ(t.day, 10);
  DateTime u = Parse("2023-02-30");
  EXPECT_EQ(u.month, 3);
  EXPECT_EQ(u.day, 2);
}

TEST(ParseDateTime, RejectsMalformed) {
  // Field widths are fixed, so a one-digit month, hour or offset is refused, as are a time without
  // seconds and a dot without digits. Values out of range are a different matter and are carried
  // over, as tested above.
  for (const char* text : {"", "abc", "2024-1-01", "2024-01-01 1:00:00", "2024-01-01x", "2024-01-01 10:00",
                           "2024-01-01 10:00:00.", "2024-01-01 10:00:00+1", "infinity"}) {
    EXPECT_FALSE(ParseDateTime(text, TimeZone::Utc()).ok()) << text;
  }
}

TEST(TimeZone, WallClockInNamedZones) {
  // Winter and summer dates are paired to catch a wrong daylight rule. Sydney is reversed: 11
  // hours in January, 10 in July.
  struct {
    const char* zone;
    const char* wall;
    int offset;
  } cases[] = {
      {"Europe/Berlin", "2024-01-15 12:00:00", 3600},
      {"Europe/Berlin", "2024-07-15 12:00:00", 7200},
      {"America/New_York", "2024-07-15 12:00:00", -4 * 3600},
      {"America/New_York", "2024-12-15 12:00:00", -5 * 3600},
      {"Australia/Sydney", "2024-01-15 12:00:00", 11 * 3600},
      {"Australia/Sydney", "2024-07-15 12:00:00", 10 * 3600},
      {"Asia/Kolkata", "2024-07-15 12:00:00", 19800},
      // Far past the listed transitions: the zone's rule decides.
      {"Europe/Berlin", "2099-07-15 12:00:00", 7200},
      {"Europe/Berlin", "2099-12-15 12:00:00", 3600},
      {"Australia/Sydney", "2099-01-15 12:00:00", 11 * 3600},
      {"America/New_York", "2099-07-15 12:00:00", -4 * 3600},
  };
  for (const auto& c : cases) {
    TimeZone zone = Zone(c.zone);
    DateTime in_zone = Parse(c.wall, zone);
    DateTime in_utc = Parse(c.wall);
    EXPECT_EQ(in_zone.utc_offset_seconds, c.offset) << c.zone << " " << c.wall;
    // The same reading is parsed as UTC for comparison. At New York's summer offset of -4 hours,
    // 12:00 becomes 16:00 UTC, which is the UTC reading minus the negative offset.
    EXPECT_EQ(in_zone.unix_millis, in_utc.unix_millis - c.offset * 1000LL) << c.zone << " " << c.wall;
    EXPECT_EQ(in_zone.hour, 12) << c.zone << " " << c.wall;
  }
}

TEST(TimeZone, ChangeOverInstants) {
  TimeZone berlin = Zone("Europe/Berlin");
  // 2024-03-31 01:00 UTC: clocks jump from 02:00 to 03:00.
  const int64_t change = 1711846800;
  EXPECT_EQ(berlin.OffsetAt(change - 1), 3600);
  // The instant of the change already belongs to the new offset; the second before it still has
  // the old one.
  EXPECT_EQ(berlin.OffsetAt(change), 7200);
  // A skipped wall-clock reading still maps to an instant next to the change.
  int64_t skipped = berlin.ToUnix(change + 3600 + 1800);  // 02:30 local
  EXPECT_LE(std::llabs(skipped - change), 3600);
}

TEST(TimeZone, RejectsUnknownAndEscapingNames) {
  for (const char* name : {"Mars/Olympus", "../../etc/passwd", "/etc/localtime", "Europe/../../etc/passwd"}) {
    EXPECT_FALSE(TimeZone::Load(name).ok()) << name;
  }
  // The text starts with the right file mark but has no valid content, so checking the mark alone
  // is not enough.
  EXPECT_FALSE(TimeZone::FromTzif("broken", "TZif2 not really").ok());
}

// On Linux a directory can be opened like a file and only reading it fails, so a successful open
// proves nothing.
TEST(TimeZone, ZoneNamedAfterADirectoryIsAnErrorNotACrash) {
  // "Europe" is a directory of the zone database, not a zone.
  for (const char* name : {"Europe", "America/", "."}) EXPECT_FALSE(TimeZone::Load(name).ok()) << name;
}

TEST(TimeZone, UtcAndLocal) {
  EXPECT_EQ(Zone("UTC").OffsetAt(1700000000), 0);
  // An empty name means UTC, and the zone then reports that name, not the empty one.
  EXPECT_EQ(Zone("").Name(), "UTC");
  EXPECT_EQ(Zone("Local").Name(), "Local");
}

}  // namespace
}  // namespace quillmar::sql
