/*
 * Finds the UTC offset in force at an instant and turns wall time back into Unix seconds. Load and
 * Local settle on a zone file, FromTzif decodes its bytes into a Rules table, and OffsetAt and
 * ToUnix answer from that table. The POSIX TZ text at the end of newer files becomes a PosixRule,
 * which takes over from the last listed transition onwards. A TimeZone without rules is UTC with
 * offset 0.
 */
#include "sql/time_zone.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "sql/impl/civil.h"

namespace quillmar::sql {

namespace {

constexpr int64_t kDay = 86400;

using impl::DaysFromCivil;
using impl::FloorDiv;

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int64_t YearOf(int64_t unix_seconds) { return impl::CivilFromDays(FloorDiv(unix_seconds, kDay)).year; }

// One end of a daylight-saving period in a POSIX TZ rule.
struct RuleDate {
  enum Kind { Julian1, Julian0, MonthWeekDay } kind = MonthWeekDay;
  // For MonthWeekDay, day is a weekday with 0 as Sunday; for the Julian kinds it is the day
  // number, and week and month are unused.
  int day = 0, week = 0, month = 0;
  // Date() may store a negative value or more than 24 hours here, which moves the transition to
  // another calendar day.
  int64_t time = 7200;  // seconds after local midnight

  // Local-time seconds of the transition in `year`, counted from 1970-01-01.
  int64_t LocalSeconds(int64_t year) const {
    int64_t jan1 = DaysFromCivil(year, 1, 1);
    int64_t days = 0;
    switch (kind) {
      case Julian1:  // 1..365, February 29 never counted
        // Day 60 is March 1 in each year: 59 days after January 1 in 2023, 60 days after it in
        // 2024.
        days = jan1 + day - 1 + (IsLeap(year) && day >= 60 ? 1 : 0);
        break;
      case Julian0:  // 0..365, February 29 counted
        days = jan1 + day;
        break;
      case MonthWeekDay: {
        int64_t first = DaysFromCivil(year, month, 1);
        int64_t wday_first = ((first + 4) % 7 + 7) % 7;  // 0 is Sunday; 1970-01-01 was a Thursday
        // Days from the 1st to the first wanted weekday. For M3.2.0 in 2024, March 1 is a Friday
        // (5), so delta is 2, giving March 3, and week 2 gives March 10.
        int64_t delta = (day - wday_first + 7) % 7;
        int64_t d = first + delta + int64_t{week - 1} * 7;
        static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // Week 5 means the last such weekday, so a day past the month's end steps back. M10.5.0 in
        // 2024 first gives October 6 + 28 days = November 3, then October 27.
        int64_t last = first + kMonthDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0) - 1;
        while (d > last) d -= 7;
        days = d;
        break;
      }
    }
    return days * kDay + time;
  }
};

struct PosixRule {
  int32_t std_offset = 0;  // seconds east
  bool has_dst = false;
  int32_t dst_offset = 0;
  RuleDate start, end;

  int32_t OffsetAt(int64_t t) const {
    if (!has_dst) return std_offset;
    int64_t year = YearOf(t + std_offset);
    // Each transition is written in the local time in force just before it, so the start subtracts
    // the standard offset and the end the daylight one. With -18000 and -14400, 02:00 becomes
    // 07:00 UTC for the start and 06:00 UTC for the end.
    int64_t s = start.LocalSeconds(year) - std_offset;
    int64_t e = end.LocalSeconds(year) - dst_offset;
    // When the start falls later in the year than the end, as in southern zones, daylight time
    // spans New Year and holds everywhere outside [e, s).
    bool dst = s < e ? (t >= s && t < e) : !(t >= e && t < s);
    return dst ? dst_offset : std_offset;
  }
};

// A cursor over one TZ string. A failed step may leave the cursor advanced, so Parse gives up at
// the first failure instead of trying another form.
class PosixParser {
 public:
  explicit PosixParser(std::string_view s) : s_(s) {}

  std::optional<PosixRule> Parse() {
    PosixRule r;
    if (!Name()) return std::nullopt;
    auto off = Offset();
    if (!off) return std::nullopt;
    // POSIX counts offsets west of Greenwich as positive, hence the negation: EST5EDT gives
    // -18000, and the default of one hour more gives -14400 for EDT.
    r.std_offset = static_cast<int32_t>(-*off);
    if (Done()) return r;
    if (!Name()) return std::nullopt;
    r.has_dst = true;
    r.dst_offset = r.std_offset + 3600;
    if (!Done() && Peek() != ',') {
      auto dst = Offset();
      if (!dst) return std::nullopt;
      r.dst_offset = static_cast<int32_t>(-*dst);
    }
    if (Done()) {
      // No rule given: the United States rule, as C libraries assume.
      r.start = {RuleDate::MonthWeekDay, 0, 2, 3, 7200};
      // The braces follow the field order kind, day, week, month, time, so this is the first
      // Sunday of November at 02:00.
      r.end = {RuleDate::MonthWeekDay, 0, 1, 11, 7200};
      return r;
    }
    if (!Eat(',')) return std::nullopt;
    auto start = Date();
    if (!start || !Eat(',')) return std::nullopt;
    auto end = Date();
    if (!end || !Done()) return std::nullopt;
    r.start = *start;
    r.end = *end;
    return r;
  }

 private:
  bool Done() const { return i_ >= s_.size(); }
  char Peek() const { return Done() ? '\0' : s_[i_]; }
  bool Eat(char c) {
    if (Peek() != c) return false;
    ++i_;
    return true;
  }

  // Checks and skips a zone abbreviation without keeping it. The <...> form permits digits and
  // signs, as in <+03>; a bare name needs at least three letters.
  bool Name() {
    if (Eat('<')) {
      size_t close = s_.find('>', i_);
      if (close == std::string_view::npos) return false;
      i_ = close + 1;
      return true;
    }
    size_t begin = i_;
    while (!Done() && ((Peek() >= 'A' && Peek() <= 'Z') || (Peek() >= 'a' && Peek() <= 'z'))) ++i_;
    return i_ - begin >= 3;
  }

  std::optional<int64_t> Number(int64_t max) {
    size_t begin = i_;
    int64_t v = 0;
    while (!Done() && Peek() >= '0' && Peek() <= '9') {
      v = v * 10 + (Peek() - '0');
      // Checking after each digit keeps v small, so a long run of digits fails before it can
      // overflow.
      if (v > max) return std::nullopt;
      ++i_;
    }
    if (i_ == begin) return std::nullopt;
    return v;
  }

  // [+-]hh[:mm[:ss]] in seconds; hours up to 167 as the TZif extension allows.
  std::optional<int64_t> Offset() {
    int64_t sign = 1;
    if (Eat('-')) {
      sign = -1;
    } else {
      Eat('+');
    }
    auto h = Number(167);
    if (!h) return std::nullopt;
    int64_t v = *h * 3600;
    if (Eat(':')) {
      auto m = Number(59);
      if (!m) return std::nullopt;
      v += *m * 60;
      if (Eat(':')) {
        auto sec = Number(59);
        if (!sec) return std::nullopt;
        v += *sec;
      }
    }
    // The sign covers the whole sum: -3:30 is -12600, not -10800 + 1800.
    return sign * v;
  }

  std::optional<RuleDate> Date() {
    RuleDate d;
    if (Eat('M')) {
      auto m = Number(12);
      if (!m || *m < 1 || !Eat('.')) return std::nullopt;
      auto w = Number(5);
      if (!w || *w < 1 || !Eat('.')) return std::nullopt;
      auto wd = Number(6);
      if (!wd) return std::nullopt;
      d = {RuleDate::MonthWeekDay, static_cast<int>(*wd), static_cast<int>(*w), static_cast<int>(*m), 7200};
    } else if (Eat('J')) {
      auto n = Number(365);
      if (!n || *n < 1) return std::nullopt;
      d = {RuleDate::Julian1, static_cast<int>(*n), 0, 0, 7200};
    } else {
      auto n = Number(365);
      if (!n) return std::nullopt;
      d = {RuleDate::Julian0, static_cast<int>(*n), 0, 0, 7200};
    }
    if (Eat('/')) {
      // The time of day shares the offset syntax, so it may carry a sign: /-1 means 23:00 on the
      // day before.
      auto t = Offset();
      if (!t) return std::nullopt;
      d.time = *t;
    }
    return d;
  }

  std::string_view s_;
  size_t i_ = 0;
};

// A big-endian cursor. The reading methods and Skip do no bounds check, so callers must first
// confirm the full length with Has.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  bool Has(size_t n) const { return data_.size() - pos_ >= n; }
  void Skip(size_t n) { pos_ += n; }
  uint32_t U32() {
    auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(data_[pos_ + k])); };
    uint32_t v = b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
    pos_ += 4;
    return v;
  }
  int64_t I64() {
    // Two statements fix the order of the reads; within one expression the two calls could run in
    // either order.
    uint64_t hi = U32();
    uint64_t lo = U32();
    return static_cast<int64_t>(hi << 32 | lo);
  }
  uint8_t U8() { return static_cast<uint8_t>(data_[pos_++]); }
  std::string_view Rest() const { return data_.substr(pos_); }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

struct Header {
  char version = 0;
  uint32_t isut = 0, isstd = 0, leap = 0, time = 0, type = 0, chars = 0;
};

bool ReadHeader(Reader& r, Header& h) {
  if (!r.Has(44)) return false;
  std::string_view magic = r.Rest().substr(0, 4);
  if (magic != "TZif") return false;
  h.version = r.Rest()[4];
  // Magic, version and 15 unused bytes; with the six 4-byte counts that makes the 44 bytes checked
  // above.
  r.Skip(20);
  h.isut = r.U32();
  h.isstd = r.U32();
  h.leap = r.U32();
  h.time = r.U32();
  h.type = r.U32();
  h.chars = r.U32();
  return true;
}

// Read with stdio: a zone name can name a directory ("Europe"), and the file
// streams of libstdc++ throw on a failed read whatever their exception mask.
Result<std::string> ReadFile(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return errors::New(fmt::format("cannot read time zone file {}", path));
  std::string data;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) data.append(buffer, n);
  // fread returns 0 both at the end and on failure, so only this check keeps a failed read from
  // passing as an empty or shortened file.
  if (std::ferror(file.get())) return errors::New(fmt::format("cannot read time zone file {}", path));
  return data;
}

const char* const kZoneDirs[] = {"/usr/share/zoneinfo/", "/usr/share/lib/zoneinfo/", "/usr/lib/locale/TZ/"};

// The first readable file decides: if it does not decode, its error is returned and later
// directories are not tried. Callers reject names with ".." beforehand.
Result<TimeZone> LoadNamed(std::string_view name) {
  for (const char* dir : kZoneDirs) {
    auto data = ReadFile(std::string(dir) + std::string(name));
    if (!data) continue;
    return TimeZone::FromTzif(std::string(name), *data);
  }
  return errors::New(fmt::format("unknown time zone {}", name));
}

}  // namespace

// FromTzif keeps indexes as long as transitions, each entry a valid position in offsets. The
// lookup needs transitions in ascending order.
struct TimeZone::Rules {
  std::string name;
  std::vector<int64_t> transitions;
  std::vector<uint8_t> indexes;
  std::vector<int32_t> offsets;  // per type
  std::optional<PosixRule> footer;

  int32_t OffsetAt(int64_t t) const {
    // Times before the first transition use the first type's offset; a zone with no transitions
    // relies on its footer if it has one.
    if (transitions.empty() || t < transitions.front()) {
      if (transitions.empty() && footer) return footer->OffsetAt(t);
      return offsets.empty() ? 0 : offsets.front();
    }
    if (t >= transitions.back() && footer) return footer->OffsetAt(t);
    // Finds the first transition after t; the one before it is in force. With transitions 100 and
    // 200, t = 100 already uses the first entry. The check above ensures there is an entry before
    // `it`.
    auto it = std::upper_bound(transitions.begin(), transitions.end(), t);
    return offsets[indexes[static_cast<size_t>(it - transitions.begin()) - 1]];
  }
};

TimeZone::TimeZone() = default;

const std::string& TimeZone::Name() const {
  static const std::string kUtc = "UTC";
  return rules_ ? rules_->name : kUtc;
}

int32_t TimeZone::OffsetAt(int64_t unix_seconds) const { return rules_ ? rules_->OffsetAt(unix_seconds) : 0; }

int64_t TimeZone::ToUnix(int64_t wall_seconds) const {
  if (!rules_) return wall_seconds;
  // The first guess reads the wall time as if it were UTC; the second lookup corrects it near a
  // transition. If +3600 changes to +7200 at 3600 UTC, wall 5400 guesses 7200 and gets -1800,
  // where 3600 applies, so the result is 1800. A skipped or repeated wall time still yields one
  // instant, not an error.
  int32_t offset = rules_->OffsetAt(wall_seconds);
  int64_t utc = wall_seconds - offset;
  int32_t actual = rules_->OffsetAt(utc);
  if (actual != offset) utc = wall_seconds - actual;
  return utc;
}

Result<TimeZone> TimeZone::FromTzif(std::string name, std::string_view data) {
  auto bad = [&] { return errors::New(fmt::format("time zone {}: not a valid TZif file", name)); };
  Reader r(data);
  Header h;
  if (!ReadHeader(r, h)) return bad();
  bool wide = h.version >= '2';
  if (wide) {
    // Skip the 32-bit block; the 64-bit one follows with its own header.
    size_t v1 = size_t{h.time} * 5 + size_t{h.type} * 6 + h.chars + size_t{h.leap} * 8 + h.isstd + h.isut;
    if (!r.Has(v1)) return bad();
    r.Skip(v1);
    if (!ReadHeader(r, h)) return bad();
  }
  size_t tsize = wide ? 8 : 4;
  // Per transition a time and a 1-byte index, per type 6 bytes, per leap second a time and a
  // 4-byte correction. This one check covers the unchecked reads below.
  size_t body = h.time * tsize + h.time + size_t{h.type} * 6 + h.chars + h.leap * (tsize + 4) + h.isstd + h.isut;
  if (h.type == 0 || !r.Has(body)) return bad();
  auto rules = std::make_shared<Rules>();
  rules->name = std::move(name);
  rules->transitions.reserve(h.time);
  for (uint32_t i = 0; i < h.time; ++i) {
    // The signed cast keeps 32-bit times before 1970 negative.
    rules->transitions.push_back(wide ? r.I64() : static_cast<int32_t>(r.U32()));
  }
  for (uint32_t i = 0; i < h.time; ++i) {
    uint8_t idx = r.U8();
    // OffsetAt indexes offsets without a check, so a bad index must be refused here.
    if (idx >= h.type) return bad();
    rules->indexes.push_back(idx);
  }
  for (uint32_t i = 0; i < h.type; ++i) {
    rules->offsets.push_back(static_cast<int32_t>(r.U32()));
    r.Skip(2);  // isdst, abbreviation index
  }
  r.Skip(h.chars + h.leap * (tsize + 4) + h.isstd + h.isut);
  if (wide) {
    std::string_view rest = r.Rest();
    if (rest.size() >= 2 && rest[0] == '\n') {
      size_t close = rest.find('\n', 1);
      if (close != std::string_view::npos && close > 1) {
        // An empty or unparsable footer is no error: the last transition's offset then applies to
        // all later times.
        rules->footer = PosixParser(rest.substr(1, close - 1)).Parse();
      }
    }
  }
  return TimeZone(std::move(rules));
}

// Never fails: TZ, when set, decides alone, and whatever cannot be loaded falls back to UTC.
// /etc/localtime counts only when TZ is unset.
TimeZone TimeZone::Local() {
  const char* tz = std::getenv("TZ");  // NOLINT(concurrency-mt-unsafe): read only
  if (tz != nullptr) {
    std::string_view name(tz);
    if (!name.empty() && name[0] == ':') name.remove_prefix(1);
    if (name.empty() || name == "UTC") return Utc();
    Result<TimeZone> zone = errors::New("");
    if (name[0] == '/') {
      auto data = ReadFile(std::string(name));
      if (data) zone = FromTzif("Local", *data);
    } else if (name.find("..") == std::string_view::npos) {
      zone = LoadNamed(name);
    }
    if (zone) {
      // Copies the table to rename it; zone came from FromTzif, so its rules_ is set.
      auto rules = std::make_shared<Rules>(*zone->rules_);
      rules->name = "Local";
      return TimeZone(std::move(rules));
    }
    return Utc();
  }
  auto data = ReadFile("/etc/localtime");
  if (!data) return Utc();
  auto zone = FromTzif("Local", *data);
  return zone ? *zone : Utc();
}

Result<TimeZone> TimeZone::Load(std::string_view name) {
  // Handling the empty name first also makes name[0] below valid.
  if (name.empty() || name == "UTC") return Utc();
  if (name == "Local") return Local();
  // Names are looked up under the zone directories and never leave them.
  if (name.find("..") != std::string_view::npos || name[0] == '/' || name[0] == '\\' ||
      name.find('\0') != std::string_view::npos) {
    // A NUL byte is refused too, because fopen would end the path there and open a different file
    // than the name says.
    return errors::New(fmt::format("unknown time zone {}", name));
  }
  return LoadNamed(name);
}

}  // namespace quillmar::sql
