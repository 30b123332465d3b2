/*
 * Checks the parser for MySQL connection strings of the form
 * user:password@net(address)/database?parameters, together with the duration syntax of its
 * timeouts. One table compares the split parts of valid strings, while separate tests cover
 * defaults, parameters and accepted spellings. A second table holds strings that must fail with a
 * telling message that does not repeat the password. The last tests call ParseDuration directly
 * and then once more through a connection string.
 */
#include "sql/mysql_dsn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace quillmar::sql {
namespace {

using namespace std::chrono_literals;

struct DsnCase {
  // Becomes the suffix of the generated test's name, so it must be unique within the table and
  // consist of letters and digits.
  const char* name;
  const char* dsn;
  const char* user;
  const char* password;
  const char* net;
  const char* addr;
  const char* db;
};

class MysqlDsnParse : public testing::TestWithParam<DsnCase> {};

TEST_P(MysqlDsnParse, SplitsTheParts) {
  const DsnCase& c = GetParam();
  auto cfg = ParseMysqlDsn(c.dsn);
  // The lines below dereference the result, so a failed parse has to end the test here.
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  EXPECT_EQ(cfg->user, c.user);
  EXPECT_EQ(cfg->password, c.password);
  EXPECT_EQ(cfg->net, c.net);
  EXPECT_EQ(cfg->addr, c.addr);
  EXPECT_EQ(cfg->db_name, c.db);
}

// The rows fix where the string is cut. Passwords may contain "@", ":" and "/": the first colon
// ends the user name, the last "@" before the address ends the password, and the last slash starts
// the database. A slash within the database name must therefore be written as %2F. An IPv6 address
// without brackets gains them before the port is added, so ::1 becomes [::1]:3306.
INSTANTIATE_TEST_SUITE_P(
    Table, MysqlDsnParse,
    testing::Values(
        DsnCase{"Full", "user:pass@tcp(db.example:5555)/shop", "user", "pass", "tcp", "db.example:5555", "shop"},
        DsnCase{"DefaultPort", "user:pass@tcp(db.example)/shop", "user", "pass", "tcp", "db.example:3306", "shop"},
        DsnCase{"PasswordWithAtAndColon", "user:p@ss:w@rd@tcp(127.0.0.1:3306)/db", "user", "p@ss:w@rd", "tcp",
                "127.0.0.1:3306", "db"},
        DsnCase{"EmptyPassword", "user:@tcp(h:1)/db", "user", "", "tcp", "h:1", "db"},
        DsnCase{"NoPassword", "user@tcp(h:1)/db", "user", "", "tcp", "h:1", "db"},
        DsnCase{"UnixSocket", "user:pw@unix(/run/mysqld/mysqld.sock)/db", "user", "pw", "unix",
                "/run/mysqld/mysqld.sock", "db"},
        DsnCase{"NoAddress", "user:pw@/db", "user", "pw", "tcp", "127.0.0.1:3306", "db"},
        DsnCase{"OnlyDatabase", "/db", "", "", "tcp", "127.0.0.1:3306", "db"},
        DsnCase{"EmptyTcpAddress", "u@tcp()/db", "u", "", "tcp", "127.0.0.1:3306", "db"},
        DsnCase{"Ipv6", "u:p@tcp([::1]:3307)/db", "u", "p", "tcp", "[::1]:3307", "db"},
        DsnCase{"Ipv6NoPort", "u:p@tcp([fe80::1])/db", "u", "p", "tcp", "[fe80::1]:3306", "db"},
        DsnCase{"BareIpv6", "u:p@tcp(::1)/db", "u", "p", "tcp", "[::1]:3306", "db"},
        DsnCase{"EscapedDatabase", "u@tcp(h)/my%2Fdb?parseTime=true", "u", "", "tcp", "h:3306", "my/db"},
        DsnCase{"NoDatabase", "u:p@tcp(h:3306)/", "u", "p", "tcp", "h:3306", ""},
        DsnCase{"SlashInPassword", "u:a/b@tcp(h)/db", "u", "a/b", "tcp", "h:3306", "db"}),
    [](const testing::TestParamInfo<DsnCase>& info) { return std::string(info.param.name); });

TEST(MysqlDsn, DefaultsWithoutParameters) {
  auto cfg = ParseMysqlDsn("u:p@tcp(h:3306)/db");
  ASSERT_TRUE(cfg.ok());
  EXPECT_FALSE(cfg->parse_time);
  EXPECT_EQ(cfg->loc.Name(), "UTC");
  EXPECT_EQ(cfg->charset, "utf8mb4");
  EXPECT_EQ(cfg->collation, "");
  // Zero is what a string without a timeout parameter yields.
  EXPECT_EQ(cfg->timeout, 0ns);
  EXPECT_EQ(cfg->tls, MysqlTls::Disabled);
  // Host and port are also kept apart, beside the joined form in addr.
  EXPECT_EQ(cfg->host, "h");
  EXPECT_EQ(cfg->port, 3306u);
}

TEST(MysqlDsn, ReadsEveryParameter) {
  auto cfg = ParseMysqlDsn(
      "u:p@tcp(h:3306)/db?parseTime=true&loc=Europe%2FBerlin&charset=latin1&collation=latin1_swedish_ci"
      "&timeout=1m30s&readTimeout=500ms&writeTimeout=2s&tls=skip-verify");
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  EXPECT_TRUE(cfg->parse_time);
  EXPECT_EQ(cfg->loc.Name(), "Europe/Berlin");
  EXPECT_EQ(cfg->charset, "latin1");
  EXPECT_EQ(cfg->collation, "latin1_swedish_ci");
  // The parts of a duration add up: 1m30s is 60 + 30 seconds.
  EXPECT_EQ(cfg->timeout, 90s);
  EXPECT_EQ(cfg->read_timeout, 500ms);
  EXPECT_EQ(cfg->write_timeout, 2s);
  EXPECT_EQ(cfg->tls, MysqlTls::SkipVerify);
}

TEST(MysqlDsn, BoolAndTlsSpellings) {
  // Flags may be written as 1, 0 or a word in several cases, and tls values are matched without
  // regard to case. Plain "true" for tls selects the verified mode.
  struct {
    const char* query;
    bool parse_time;
    MysqlTls tls;
  } cases[] = {
      {"parseTime=1&tls=true", true, MysqlTls::Verified},
      {"parseTime=TRUE&tls=preferred", true, MysqlTls::Preferred},
      {"parseTime=False&tls=false", false, MysqlTls::Disabled},
      {"parseTime=0&tls=SKIP-VERIFY", false, MysqlTls::SkipVerify},
  };
  for (const auto& c : cases) {
    auto cfg = ParseMysqlDsn(std::string("u@tcp(h)/db?") + c.query);
    ASSERT_TRUE(cfg.ok()) << c.query << ": " << cfg.error().Text();
    EXPECT_EQ(cfg->parse_time, c.parse_time) << c.query;
    EXPECT_EQ(cfg->tls, c.tls) << c.query;
  }
}

TEST(MysqlDsn, LocLocalAndUtc) {
  auto local = ParseMysqlDsn("u@tcp(h)/db?loc=Local");
  ASSERT_TRUE(local.ok());
  // The name stays "Local" and is not replaced by the name of the machine's zone.
  EXPECT_EQ(local->loc.Name(), "Local");
  auto utc = ParseMysqlDsn("u@tcp(h)/db?loc=UTC");
  ASSERT_TRUE(utc.ok());
  EXPECT_EQ(utc->loc.Name(), "UTC");
}

struct BadDsn {
  const char* name;
  const char* dsn;
  // Only a fragment of the message, so the wording around it can change without breaking the
  // table.
  const char* message_part;
};

class MysqlDsnReject : public testing::TestWithParam<BadDsn> {};

TEST_P(MysqlDsnReject, FailsClearlyWithoutThePassword) {
  auto cfg = ParseMysqlDsn(GetParam().dsn);
  ASSERT_FALSE(cfg.ok());
  EXPECT_NE(cfg.error().Text().find(GetParam().message_part), std::string::npos) << cfg.error().Text();
  // Rows with a password use this same one. A new row with another password would pass here
  // without proving anything.
  EXPECT_EQ(cfg.error().Text().find("s3cret"), std::string::npos) << cfg.error().Text();
}

// Parameter values are unescaped before they are checked, which is why the message names
// Mars/Olympus with a plain slash and why %3B is refused as a semicolon in a collation. In the row
// with an unescaped zone, the last slash falls inside the parameters and the cut goes wrong, so
// the message points to escaping. Port 70000 exceeds the highest possible value, 65535.
INSTANTIATE_TEST_SUITE_P(
    Table, MysqlDsnReject,
    testing::Values(
        BadDsn{"NoSlash", "u:s3cret@tcp(h:3306)", "missing the slash"}, BadDsn{"Empty", "", "missing the slash"},
        BadDsn{"UnclosedAddress", "u:s3cret@tcp(h:3306/db", "missing closing brace"},
        BadDsn{"UnescapedParam", "u:s3cret@tcp(h)/db?loc=Europe/Berlin", "forget to escape"},
        BadDsn{"UnknownParam", "u:s3cret@tcp(h)/db?multiStatements=true", "unknown parameter `multiStatements`"},
        BadDsn{"BadBool", "u:s3cret@tcp(h)/db?parseTime=yes", "parseTime"},
        BadDsn{"UnknownZone", "u:s3cret@tcp(h)/db?loc=Mars%2FOlympus", "unknown time zone Mars/Olympus"},
        BadDsn{"ZoneOutsideTheDatabase", "u:s3cret@tcp(h)/db?loc=..%2F..%2Fetc%2Fpasswd", "unknown time zone"},
        BadDsn{"DurationWithoutUnit", "u:s3cret@tcp(h)/db?timeout=5", "invalid timeout `5`"},
        BadDsn{"NegativeDuration", "u:s3cret@tcp(h)/db?readTimeout=-1s", "must not be negative"},
        BadDsn{"UnknownTls", "u:s3cret@tcp(h)/db?tls=custom", "invalid tls value `custom`"},
        BadDsn{"CharsetList", "u:s3cret@tcp(h)/db?charset=utf8mb4,utf8", "invalid charset"},
        BadDsn{"CollationInjection", "u:s3cret@tcp(h)/db?collation=x%3BDROP", "invalid collation"},
        BadDsn{"BadEscape", "u:s3cret@tcp(h)/db?loc=%zz", "invalid escape"},
        BadDsn{"UnknownNetwork", "u:s3cret@udp(h:1)/db", "unknown network `udp`"},
        BadDsn{"PortOutOfRange", "u:s3cret@tcp(h:70000)/db", "invalid port"},
        BadDsn{"PortNotNumber", "u:s3cret@tcp(h:abc)/db", "invalid port"}),
    [](const testing::TestParamInfo<BadDsn>& info) { return std::string(info.param.name); });

TEST(Duration, ParsesGoForms) {
  // A number needs a unit, except for a plain 0. Parts may be joined and may have fractions: 1.5h
  // is 90 minutes. The two escaped bytes are the micro sign in UTF-8; the "s" after them is no
  // hexadecimal digit, so it does not become part of the escape.
  struct {
    const char* text;
    std::chrono::nanoseconds want;
  } cases[] = {
      {"5s", 5s},
      {"500ms", 500ms},
      {"1m30s", 90s},
      {"1.5h", 90min},
      {"300us", 300us},
      {"300\xC2\xB5s", 300us},
      {"42ns", 42ns},
      {"0", 0ns},
      {"-2s", -2s},
      {"+1m", 1min},
      {"2h45m0.5s", 2h + 45min + 500ms},
      {".5s", 500ms},
  };
  for (const auto& c : cases) {
    auto d = ParseDuration(c.text);
    ASSERT_TRUE(d.ok()) << c.text << ": " << d.error().Text();
    EXPECT_EQ(*d, c.want) << c.text;
  }
}

TEST(Duration, RejectsMalformed) {
  // The last text is well formed but too large: 64-bit nanoseconds end at roughly 2.5 million
  // hours. Exponents and spaces are not part of the syntax.
  for (const char* text : {"", "5", "s", "1x", ".s", "1.5", "5 s", "-", "1e3s", "99999999999h"}) {
    EXPECT_FALSE(ParseDuration(text).ok()) << text;
  }
}

TEST(Duration, ThousandsOfFractionDigitsAreReadNotTurnedIntoNaN) {
  // The digits past the precision once made the scale infinite and the fraction NaN.
  const std::string nines(5000, '9');
  auto d = ParseDuration("0." + nines + "s");
  ASSERT_TRUE(d.ok()) << d.error().Text();
  // The exact value lies just under one second. Cutting gives 999999999 ns and rounding gives 1 s,
  // and the two bounds accept both.
  EXPECT_GE(*d, 999999999ns);
  EXPECT_LE(*d, 1s);
  // Without the leading "0." the same digits are whole seconds, far beyond the range, and must be
  // an error.
  EXPECT_FALSE(ParseDuration(nines + "s").ok());
  auto dsn = ParseMysqlDsn("u@tcp(h)/db?timeout=1." + nines + "ms");
  ASSERT_TRUE(dsn.ok()) << dsn.error().Text();
  // Here 1.999... ms goes through the timeout parameter, with the same tolerance of one nanosecond
  // below 2 ms.
  EXPECT_GE(dsn->timeout, 1999999ns);
  EXPECT_LE(dsn->timeout, 2ms);
}

}  // namespace
}  // namespace quillmar::sql
