/*
 * Turns date text or separate fields into a DateTime. ParseDateTime reads the text from left to
 * right with a Scanner and refuses anything left over. Build, which MakeDateTime also uses, folds
 * the fields into one count of wall-clock seconds, derives the instant from the given offset or
 * the zone, and splits the count back into fields. That round trip is what normalises out-of-range
 * values.
 */
#include "sql/date_time.h"

#include <fmt/format.h>

#include "sql/impl/civil.h"

namespace quillmar::sql {

namespace {

// Peek yields '\0' at the end, so callers can compare characters without a bounds check. A failed
// Eat does not move, but a failed Digits may have consumed digits, so the parser gives up instead
// of trying another reading.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  bool Done() const { return i_ >= s_.size(); }
  char Peek() const { return Done() ? '\0' : s_[i_]; }
  bool Eat(char c) {
    if (Peek() != c) return false;
    ++i_;
    return true;
  }
  // Exactly `n` digits, or at least one and at most `max` when n is 0.
  bool Digits(size_t n, int64_t& out, size_t max = 9) {
    size_t begin = i_;
    out = 0;
    // The digit limit also bounds the number: nine digits stay below 1,000,000,000, so `out`
    // cannot overflow.
    while (!Done() && Peek() >= '0' && Peek() <= '9' && (n ? i_ - begin < n : i_ - begin < max)) {
      out = out * 10 + (Peek() - '0');
      ++i_;
    }
    return n ? i_ - begin == n : i_ > begin;
  }
  // Fraction digits as nanoseconds; digits past the ninth are dropped.
  bool Fraction(int32_t& nanos) {
    size_t begin = i_;
    int64_t v = 0;
    size_t count = 0;
    while (!Done() && Peek() >= '0' && Peek() <= '9') {
      if (count < 9) {
        v = v * 10 + (Peek() - '0');
        ++count;
      }
      ++i_;
    }
    // Pads on the right to nine digits: ".5" is read as 5 and becomes 500000000.
    for (; count < 9; ++count) v *= 10;
    nanos = static_cast<int32_t>(v);
    return i_ > begin;
  }
  std::string_view Rest() const { return s_.substr(i_); }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

DateTime Build(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second,
               int32_t nanosecond, int64_t offset_or_unset, bool has_offset, const TimeZone& zone) {
  // Normalise month into 1..12 first, then let day arithmetic carry the rest.
  int64_t m0 = month - 1;
  // Month 0 gives m0 = -1, so the year drops by one and m0 becomes 11, December. The year must be
  // adjusted first, while m0 still holds the unreduced month.
  year += impl::FloorDiv(m0, 12);
  m0 -= impl::FloorDiv(m0, 12) * 12;
  // Counting from the first of the month lets any day carry over: 30 February 2023 is 1 February
  // plus 29 days, 2 March.
  int64_t days = impl::DaysFromCivil(year, m0 + 1, 1) + day - 1;
  int64_t wall = days * 86400 + hour * 3600 + minute * 60 + second;
  // 12:00 at +01:00 subtracts 3600 and gives 11:00 UTC.
  int64_t unix = has_offset ? wall - offset_or_unset : zone.ToUnix(wall);
  int64_t offset = wall - unix;
  // Rounding down keeps `secs` in 0 to 86399 before 1970 too: a wall of -1 is day -1, 23:59:59.
  int64_t wall_days = impl::FloorDiv(wall, 86400);
  int64_t secs = wall - wall_days * 86400;
  impl::CivilDate date = impl::CivilFromDays(wall_days);
  DateTime t;
  t.year = static_cast<int32_t>(date.year);
  t.month = static_cast<int32_t>(date.month);
  t.day = static_cast<int32_t>(date.day);
  t.hour = static_cast<int32_t>(secs / 3600);
  t.minute = static_cast<int32_t>(secs / 60 % 60);
  t.second = static_cast<int32_t>(secs % 60);
  t.nanosecond = nanosecond;
  // Nanoseconds count forward from the second, so half a second before the epoch is -1 * 1000 +
  // 500 = -500.
  t.unix_millis = unix * 1000 + nanosecond / 1000000;
  t.utc_offset_seconds = static_cast<int32_t>(offset);
  return t;
}

// Accepts the full date or any longer prefix of the pattern; a zero date followed by an offset
// does not match.
bool IsZeroDate(std::string_view text) {
  static constexpr std::string_view kZero = "0000-00-00 00:00:00.000000000";
  return text.size() >= 10 && text.size() <= kZero.size() && text == kZero.substr(0, text.size());
}

}  // namespace

DateTime MakeDateTime(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second,
                      int32_t nanosecond, const TimeZone& zone) {
  return Build(year, month, day, hour, minute, second, nanosecond, 0, false, zone);
}

Result<DateTime> ParseDateTime(std::string_view text, const TimeZone& zone) {
  auto bad = [&] { return errors::New(fmt::format("cannot parse `{}` as a date or timestamp", text)); };
  // Must come before the scan, as Build would normalise the zeros to 30 November of year -1.
  if (IsZeroDate(text)) return MakeDateTime(1, 1, 1, 0, 0, 0, 0, TimeZone::Utc());
  std::string_view body = text;
  bool bc = false;
  // The era mark comes last, after any offset, so it is cut off before scanning.
  if (body.size() > 3 && body.substr(body.size() - 3) == " BC") {
    bc = true;
    body.remove_suffix(3);
  }
  Scanner s(body);
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int32_t nanos = 0;
  if (!s.Digits(0, year, 9) || !s.Eat('-') || !s.Digits(2, month) || !s.Eat('-') || !s.Digits(2, day)) return bad();
  if (s.Eat(' ') || s.Eat('T')) {
    if (!s.Digits(2, hour) || !s.Eat(':') || !s.Digits(2, minute) || !s.Eat(':') || !s.Digits(2, second)) {
      return bad();
    }
    if (s.Eat('.') && !s.Fraction(nanos)) return bad();
  }
  bool has_offset = false;
  int64_t offset = 0;
  if (s.Eat('Z')) {
    has_offset = true;
  } else if (s.Peek() == '+' || s.Peek() == '-') {
    int64_t sign = s.Peek() == '-' ? -1 : 1;
    s.Eat(s.Peek());
    int64_t oh = 0, om = 0, os = 0;
    if (!s.Digits(2, oh)) return bad();
    if (s.Eat(':') && !s.Digits(2, om)) return bad();
    if (s.Eat(':') && !s.Digits(2, os)) return bad();
    has_offset = true;
    // The sign covers all parts: "-05:30" is -(18000 + 1800) = -19800.
    offset = sign * (oh * 3600 + om * 60 + os);
  }
  if (!s.Done()) return bad();
  if (bc) year = 1 - year;  // 1 BC is year 0
  return Build(year, month, day, hour, minute, second, nanos, offset, has_offset, zone);
}

}  // namespace quillmar::sql
