/*
 * Turns a MySQL data source string into filled settings, or into an error at the first part that
 * does not fit. ParseMysqlDsn cuts the text at the last slash, then splits credentials and address
 * on the left from database name and parameters on the right. ParseParams applies the options over
 * the struct's defaults, and Normalize runs last to settle network, host and port and rebuild the
 * address from them. ParseDuration serves the three timeout options and can also be called alone.
 */
#include "sql/mysql_dsn.h"

#include <fmt/format.h>

#include <cmath>
#include <optional>

#include "common/url_query.h"

namespace quillmar::sql {

namespace {

// Accepts only these fixed spellings. The empty result for anything else lets the tls option go on
// to try its mode names.
std::optional<bool> ReadBool(std::string_view v) {
  if (v == "1" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "false" || v == "FALSE" || v == "False") return false;
  return std::nullopt;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Character set and collation names go into a SET NAMES statement: plain words only.
bool IsPlainName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Applies the options in order, so a repeated key keeps its last value. Pairs are split before the
// value is unescaped, so an escaped '&' (%26) stays inside its value.
Error ParseParams(MysqlDsn& cfg, std::string_view params) {
  while (!params.empty()) {
    size_t amp = params.find('&');
    std::string_view pair = params.substr(0, amp);
    params = amp == std::string_view::npos ? std::string_view() : params.substr(amp + 1);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      if (pair.empty()) continue;
      return errors::New(fmt::format("invalid DSN: parameter `{}` has no value", pair));
    }
    std::string_view key = pair.substr(0, eq);
    auto value = PathUnescape(pair.substr(eq + 1));
    if (!value) return errors::New(fmt::format("invalid DSN: invalid escape in the value of `{}`", key));
    // Shared by the three timeouts. It writes the setting only after the value has parsed and
    // proved non-negative.
    auto duration = [&](std::chrono::nanoseconds& out) -> Error {
      auto d = ParseDuration(*value);
      if (!d) return errors::New(fmt::format("invalid DSN: invalid {} `{}`: {}", key, *value, d.error().Text()));
      if (d->count() < 0) return errors::New(fmt::format("invalid DSN: {} must not be negative", key));
      out = *d;
      return {};
    };
    if (key == "parseTime") {
      auto b = ReadBool(*value);
      if (!b) return errors::New(fmt::format("invalid DSN: invalid bool value `{}` for parseTime", *value));
      cfg.parse_time = *b;
    } else if (key == "loc") {
      auto zone = TimeZone::Load(*value);
      if (!zone) return errors::New(fmt::format("invalid DSN: loc: {}", zone.error().Text()));
      cfg.loc = *zone;
    } else if (key == "charset") {
      if (!IsPlainName(*value)) return errors::New(fmt::format("invalid DSN: invalid charset `{}`", *value));
      cfg.charset = *value;
    } else if (key == "collation") {
      if (!IsPlainName(*value)) return errors::New(fmt::format("invalid DSN: invalid collation `{}`", *value));
      cfg.collation = *value;
    } else if (key == "timeout") {
      if (Error err = duration(cfg.timeout)) return err;
    } else if (key == "readTimeout") {
      if (Error err = duration(cfg.read_timeout)) return err;
    } else if (key == "writeTimeout") {
      if (Error err = duration(cfg.write_timeout)) return err;
    } else if (key == "tls") {
      // Booleans come first: true or 1 gives Verified, false or 0 gives Disabled. Mode names
      // follow and ignore case, so `Skip-Verify` works while `tRUE` does not.
      if (auto b = ReadBool(*value)) {
        cfg.tls = *b ? MysqlTls::Verified : MysqlTls::Disabled;
      } else if (std::string v = Lower(*value); v == "skip-verify") {
        cfg.tls = MysqlTls::SkipVerify;
      } else if (v == "preferred") {
        cfg.tls = MysqlTls::Preferred;
      } else {
        return errors::New(fmt::format(
            "invalid DSN: invalid tls value `{}` (expected true, false, skip-verify or preferred)", *value));
      }
    } else {
      return errors::New(fmt::format("invalid DSN: unknown parameter `{}`", key));
    }
  }
  return {};
}

// For tcp, splits the address into host and port and writes it back in one form: `db` becomes
// `db:3306`, and `::1` becomes `[::1]:3306`. A unix address stays the path it was, with host and
// port left at their defaults.
Error Normalize(MysqlDsn& cfg) {
  if (cfg.net.empty()) cfg.net = "tcp";
  if (cfg.net == "unix") {
    if (cfg.addr.empty()) cfg.addr = "/tmp/mysql.sock";
    return {};
  }
  if (cfg.net != "tcp") return errors::New(fmt::format("invalid DSN: unknown network `{}`", cfg.net));
  if (cfg.addr.empty()) cfg.addr = "127.0.0.1:3306";
  std::string_view addr = cfg.addr;
  std::string_view port;
  // Brackets keep the colons of an IPv6 host apart from the one before the port: `[::1]:3307`
  // gives host `::1` and port 3307.
  if (addr.front() == '[') {
    size_t close = addr.find(']');
    if (close == std::string_view::npos) return errors::New("invalid DSN: missing ']' in the address");
    cfg.host = std::string(addr.substr(1, close - 1));
    std::string_view rest = addr.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return errors::New("invalid DSN: unexpected text after ']' in the address");
      port = rest.substr(1);
    }
  } else {
    size_t colon = addr.rfind(':');
    if (colon != std::string_view::npos && addr.find(':') == colon) {
      cfg.host = std::string(addr.substr(0, colon));
      port = addr.substr(colon + 1);
    } else {
      // No port, or a bare IPv6 address with several colons and no port.
      cfg.host = cfg.addr;
    }
  }
  if (port.empty()) {
    cfg.port = 3306;
  } else {
    unsigned long v = 0;
    for (char c : port) {
      // The range check before each multiplication keeps v small however many digits follow. The
      // check after the loop catches port 0 and a last digit that passed the limit, as in 70000.
      if (c < '0' || c > '9' || v > 65535) return errors::New(fmt::format("invalid DSN: invalid port `{}`", port));
      v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    if (v == 0 || v > 65535) return errors::New(fmt::format("invalid DSN: invalid port `{}`", port));
    cfg.port = static_cast<unsigned>(v);
  }
  if (cfg.host.empty()) cfg.host = "127.0.0.1";
  bool v6 = cfg.host.find(':') != std::string::npos;
  cfg.addr = v6 ? fmt::format("[{}]:{}", cfg.host, cfg.port) : fmt::format("{}:{}", cfg.host, cfg.port);
  return {};
}

}  // namespace

Result<MysqlDsn> ParseMysqlDsn(std::string_view dsn) {
  MysqlDsn cfg;
  // The last slash is used so that a socket path may hold slashes: `unix(/tmp/a.sock)/shop` splits
  // before `shop`. A slash in a parameter value must therefore be escaped, as in
  // `loc=Europe%2FBerlin`.
  size_t slash = dsn.rfind('/');
  if (slash == std::string_view::npos) {
    return errors::New("invalid DSN: missing the slash separating the database name");
  }
  std::string_view left = dsn.substr(0, slash);
  // [user[:password]@] ends at the last '@' before the slash.
  size_t at = left.rfind('@');
  std::string_view net_part = left;
  if (at != std::string_view::npos) {
    std::string_view credentials = left.substr(0, at);
    size_t colon = credentials.find(':');
    cfg.user = std::string(credentials.substr(0, colon));
    if (colon != std::string_view::npos) cfg.password = std::string(credentials.substr(colon + 1));
    net_part = left.substr(at + 1);
  }
  // [protocol[(address)]]
  size_t paren = net_part.find('(');
  if (paren != std::string_view::npos) {
    // With an unescaped `tcp(db:3306)/shop?loc=Europe/Berlin` the last slash falls inside the
    // parameter, so text follows the ')' and the first message points at the cause.
    if (net_part.back() != ')') {
      if (net_part.substr(paren + 1).find(')') != std::string_view::npos) {
        return errors::New("invalid DSN: did you forget to escape a param value?");
      }
      return errors::New("invalid DSN: network address not terminated (missing closing brace)");
    }
    cfg.addr = std::string(net_part.substr(paren + 1, net_part.size() - paren - 2));
    cfg.net = std::string(net_part.substr(0, paren));
  } else {
    cfg.net = std::string(net_part);
  }
  // dbname[?params]
  std::string_view tail = dsn.substr(slash + 1);
  size_t question = tail.find('?');
  if (question != std::string_view::npos) {
    if (Error err = ParseParams(cfg, tail.substr(question + 1))) return err;
  }
  // Cutting at '?' before unescaping lets a database name hold a question mark as %3F.
  auto db = PathUnescape(tail.substr(0, question));
  if (!db) return errors::New("invalid DSN: invalid escape in the database name");
  cfg.db_name = std::move(*db);
  if (Error err = Normalize(cfg)) return err;
  return cfg;
}

// Adds up number-and-unit pairs: `1m30s` is 60e9 + 30e9 nanoseconds, `1.5h` is (1 + 5/10) *
// 3600e9. A sign may stand only at the front and covers the whole sum.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  auto bad = [&] { return errors::New(fmt::format("invalid duration `{}`", text)); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return bad();
  long double total = 0;
  while (!s.empty()) {
    size_t i = 0;
    long double whole = 0;
    bool digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      whole = whole * 10 + (s[i] - '0');
      ++i;
      digits = true;
    }
    long double frac = 0, scale = 1;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // Digits past the sum's precision change nothing; counting them all
        // made the scale infinite and the fraction NaN.
        if (scale < 1e30L) {
          frac = frac * 10 + (s[i] - '0');
          scale *= 10;
        }
        ++i;
        digits = true;
      }
    }
    if (!digits) return bad();
    // The unit runs up to the next digit or point, so `ms` is compared whole and not taken for
    // `m`.
    size_t unit_end = i;
    while (unit_end < s.size() && !(s[unit_end] >= '0' && s[unit_end] <= '9') && s[unit_end] != '.') ++unit_end;
    std::string_view unit = s.substr(i, unit_end - i);
    long double ns_per = 0;
    if (unit == "ns") {
      ns_per = 1;
    } else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") {
      ns_per = 1e3;
    } else if (unit == "ms") {
      ns_per = 1e6;
    } else if (unit == "s") {
      ns_per = 1e9;
    } else if (unit == "m") {
      ns_per = 60e9;
    } else if (unit == "h") {
      ns_per = 3600e9;
    } else {
      return bad();
    }
    total += (whole + frac / scale) * ns_per;
    // Tested after each pair so the sum stays within int64_t (about 9.22e18) for the cast below.
    // The longest duration is thus about 291 years.
    if (total > 9.2e18L) return bad();
    s.remove_prefix(unit_end);
  }
  // Rounds the magnitude down, so a negative duration moves toward zero: `-1.5ns` gives -1.
  auto ns = static_cast<int64_t>(std::floor(total));
  return std::chrono::nanoseconds(negative ? -ns : ns);
}

}  // namespace quillmar::sql
