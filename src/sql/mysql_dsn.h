#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/error.h"
#include "sql/time_zone.h"

namespace quillmar::sql {

enum class MysqlTls {
  Disabled,    // tls=false (the default)
  Verified,    // tls=true: required, certificate and host name checked
  SkipVerify,  // tls=skip-verify: required, certificate not checked
  Preferred,   // tls=preferred: used when the server offers it, not checked
};

/// A MySQL data source in the form
/// `[user[:password]@][protocol[(address)]]/dbname[?param=value&...]`.
struct MysqlDsn {
  std::string user;
  std::string password;
  std::string net = "tcp";  // "tcp" or "unix"
  /// "host:port" for tcp, the socket path for unix.
  std::string addr;
  std::string host;  // tcp only, without brackets
  unsigned port = 3306;
  std::string db_name;

  bool parse_time = false;
  TimeZone loc;  // UTC unless loc= says otherwise
  std::string charset = "utf8mb4";
  std::string collation;  // empty: the charset's default
  std::chrono::nanoseconds timeout{0};
  std::chrono::nanoseconds read_timeout{0};
  std::chrono::nanoseconds write_timeout{0};
  MysqlTls tls = MysqlTls::Disabled;
};

/// Parses a data source. User and password end at the last '@' before the last '/'
/// (so a password may hold '@' and ':'); the password starts after the first ':'.
/// `tcp(host:port)` defaults its port to 3306, an empty address to 127.0.0.1:3306,
/// `unix(/path)` names a socket. Parameter values are percent-decoded: parseTime,
/// loc (Local, UTC or an IANA zone), charset, collation, timeout, readTimeout,
/// writeTimeout (durations like 5s, 500ms, 1m30s) and tls (true, false, skip-verify,
/// preferred). Any other parameter is an error. Error texts never contain the password.
Result<MysqlDsn> ParseMysqlDsn(std::string_view dsn);

/// A duration in the form of "300ms", "-1.5h" or "2h45m" (units ns, us, µs, ms, s, m, h;
/// "0" alone needs none).
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace quillmar::sql
