#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quillmar::sql {

/// A time zone from the system's zone database (TZif files, with their POSIX rule
/// for times past the last listed transition), or UTC. Immutable and cheap to copy;
/// safe from any number of threads.
class TimeZone {
 public:
  /// UTC.
  TimeZone();

  static TimeZone Utc() { return TimeZone(); }
  /// The process's local zone: TZ when set (empty means UTC), else /etc/localtime.
  /// Falls back to UTC when neither can be read.
  static TimeZone Local();
  /// "UTC" (or empty), "Local", or an IANA name such as "Europe/Berlin".
  static Result<TimeZone> Load(std::string_view name);
  /// Reads a zone from TZif bytes; `name` is only reported back.
  static Result<TimeZone> FromTzif(std::string name, std::string_view data);

  const std::string& Name() const;
  /// Seconds east of UTC in force at the instant.
  int32_t OffsetAt(int64_t unix_seconds) const;
  /// The instant at which the zone's clocks show `wall_seconds` (a wall-clock reading
  /// counted like Unix seconds). A reading skipped or repeated by a clock change maps
  /// to one of the candidate instants.
  int64_t ToUnix(int64_t wall_seconds) const;

  struct Rules;

 private:
  explicit TimeZone(std::shared_ptr<const Rules> rules) : rules_(std::move(rules)) {}
  std::shared_ptr<const Rules> rules_;
};

}  // namespace quillmar::sql
