// MySQL data-source names and durations from arbitrary bytes. Besides not
// crashing: a failure never shows the password, and what parses is a usable
// address.

#include "sql/mysql_dsn.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz_check.h"

namespace {

using quillmar::fuzz::Check;
namespace sql = quillmar::sql;

// Where the parser finds the password: between the first ':' and the last
// '@' before the last '/'. {0, 0} when there is none.
std::pair<size_t, size_t> PasswordSpan(std::string_view dsn) {
  size_t slash = dsn.rfind('/');
  if (slash == std::string_view::npos) return {0, 0};
  size_t at = dsn.substr(0, slash).rfind('@');
  if (at == std::string_view::npos) return {0, 0};
  size_t colon = dsn.substr(0, at).find(':');
  if (colon == std::string_view::npos) return {0, 0};
  return {colon + 1, at - colon - 1};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto duration = sql::ParseDuration(text);
  if (duration.ok() && text.find_first_not_of("+-0") == std::string_view::npos) {
    Check(duration->count() == 0, "a duration of zeros is not zero");
  }

  auto dsn = sql::ParseMysqlDsn(text);
  // Error texts never show the password: the same text with another password
  // (bytes that cannot move the delimiters) parses alike and fails alike.
  auto [pos, len] = PasswordSpan(text);
  if (len > 0) {
    std::string other(text);
    char filler = text[pos] == 'Z' ? 'Y' : 'Z';
    other.replace(pos, len, len, filler);
    auto with_other = sql::ParseMysqlDsn(other);
    Check(with_other.ok() == dsn.ok(), "the password changed whether the text parses");
    if (!dsn.ok()) {
      Check(with_other.error().Text() == dsn.error().Text(), "an error text depends on the password",
            dsn.error().Text());
    } else {
      Check(with_other->password == std::string(len, filler), "the password was not read where expected");
      Check(with_other->user == dsn->user && with_other->addr == dsn->addr && with_other->db_name == dsn->db_name,
            "the password changed other parts");
    }
  }
  if (!dsn.ok()) return 0;
  Check(dsn->net == "tcp" || dsn->net == "unix", "an unknown network passed", dsn->net);
  Check(!dsn->addr.empty(), "an empty address passed");
  if (dsn->net == "tcp") {
    Check(dsn->port >= 1 && dsn->port <= 65535, "a port out of range passed");
    Check(!dsn->host.empty(), "an empty host passed");
    std::string port = ":" + std::to_string(dsn->port);
    Check(dsn->addr.size() > port.size() && dsn->addr.substr(dsn->addr.size() - port.size()) == port,
          "the address does not end with the port", dsn->addr);
  }
  for (auto d : {dsn->timeout, dsn->read_timeout, dsn->write_timeout}) {
    Check(d.count() >= 0, "a negative time-out passed");
  }
  return 0;
}
