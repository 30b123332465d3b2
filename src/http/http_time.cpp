/*
 * Converts between time points and the date text of HTTP headers, in UTC and with fixed English
 * names, so the locale plays no part. Parsing splits the text at blanks, picks one date form by
 * the number of fields and the fixed marks in them, checks the fields and fills a std::tm, which
 * Finish turns into a time point. A text that picks a form and fails its checks is not tried
 * against the others.
 */
#include "http/http_time.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace quillmar::http {

namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int MonthIndex(std::string_view name) {
  for (int i = 0; i < 12; ++i) {
    if (name == kMonths[i]) return i;
  }
  return -1;
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Checks nothing itself: callers run AllDigits first, and no field they pass is longer than four
// digits, so the sum cannot overflow.
int ToInt(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// "15:04:05"
bool ParseClock(std::string_view s, std::tm& tm) {
  if (s.size() != 8 || s[2] != ':' || s[5] != ':') return false;
  std::string_view h = s.substr(0, 2), m = s.substr(3, 2), sec = s.substr(6, 2);
  if (!AllDigits(h) || !AllDigits(m) || !AllDigits(sec)) return false;
  tm.tm_hour = ToInt(h);
  tm.tm_min = ToInt(m);
  tm.tm_sec = ToInt(sec);
  // Second 60 is let through for leap seconds; timegm carries it over, so 23:59:60 becomes
  // 00:00:00 of the next day.
  return tm.tm_hour < 24 && tm.tm_min < 60 && tm.tm_sec < 61;
}

// Runs of blanks count as one separator and no field is empty, so callers may use back() on a
// field without a check. The padded day of asctime, "Jan  2", thus gives two fields just like "Jan
// 12".
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t start = i;
    while (i < s.size() && s[i] != ' ') ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::optional<TimePoint> Finish(std::tm& tm) {
  if (tm.tm_mday < 1 || tm.tm_mday > 31) return std::nullopt;
  time_t t = timegm(&tm);
  if (t == static_cast<time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(t);
}

}  // namespace

std::string FormatHttpTime(TimePoint when) {
  time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0, so 106 and 0 print as 2006 and Jan.
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT", kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<TimePoint> ParseHttpTime(std::string_view text) {
  std::vector<std::string_view> f = Fields(text);
  std::tm tm{};
  // IMF-fixdate: "Mon, 02 Jan 2006 15:04:05 GMT"
  if (f.size() == 6 && f[0].size() == 4 && f[0].back() == ',' && f[5] == "GMT") {
    bool day_ok = false;
    // The weekday only has to be a known name; it is not compared with the date.
    for (const char* d : kDays) day_ok = day_ok || f[0].substr(0, 3) == d;
    int mon = MonthIndex(f[2]);
    if (!day_ok || mon < 0 || !AllDigits(f[1]) || f[1].size() != 2 || !AllDigits(f[3]) || f[3].size() != 4)
      return std::nullopt;
    if (!ParseClock(f[4], tm)) return std::nullopt;
    tm.tm_mday = ToInt(f[1]);
    tm.tm_mon = mon;
    tm.tm_year = ToInt(f[3]) - 1900;
    return Finish(tm);
  }
  // RFC 850: "Monday, 02-Jan-06 15:04:05 GMT"
  if (f.size() == 4 && f[0].back() == ',' && f[3] == "GMT") {
    std::string_view day = f[0].substr(0, f[0].size() - 1);
    bool day_ok = false;
    for (const char* d : kLongDays) day_ok = day_ok || day == d;
    std::string_view date = f[1];
    if (!day_ok || date.size() != 9 || date[2] != '-' || date[6] != '-') return std::nullopt;
    int mon = MonthIndex(date.substr(3, 3));
    if (mon < 0 || !AllDigits(date.substr(0, 2)) || !AllDigits(date.substr(7, 2))) return std::nullopt;
    if (!ParseClock(f[2], tm)) return std::nullopt;
    int year = ToInt(date.substr(7, 2));
    tm.tm_mday = ToInt(date.substr(0, 2));
    tm.tm_mon = mon;
    // Two-digit years pivot at 69: "06" becomes 106, the year 2006, while "94" stays 94, the year
    // 1994.
    tm.tm_year = year < 69 ? year + 100 : year;
    return Finish(tm);
  }
  // asctime: "Mon Jan  2 15:04:05 2006"
  if (f.size() == 5) {
    bool day_ok = false;
    for (const char* d : kDays) day_ok = day_ok || f[0] == d;
    int mon = MonthIndex(f[1]);
    if (!day_ok || mon < 0 || !AllDigits(f[2]) || f[2].size() > 2 || !AllDigits(f[4]) || f[4].size() != 4)
      return std::nullopt;
    if (!ParseClock(f[3], tm)) return std::nullopt;
    tm.tm_mday = ToInt(f[2]);
    tm.tm_mon = mon;
    tm.tm_year = ToInt(f[4]) - 1900;
    return Finish(tm);
  }
  return std::nullopt;
}

}  // namespace quillmar::http
