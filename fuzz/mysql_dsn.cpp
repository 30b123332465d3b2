// MySQL data-source names and durations from arbitrary bytes. Besides not
// crashing: a failure never shows the password, and what parses is a usable
// address.

#include "sql/mysql_dsn.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"

namespace {

using quillmar::fuzz::Check;
namespace sql = quillmar::sql;

// The password as the parser delimits it: between the first ':' and the last
// '@' before the last '/'.
std::string_view PasswordOf(std::string_view dsn, std::string_view& rest) {
  size_t slash = dsn.rfind('/');
  if (slash == std::string_view::npos) return {};
  size_t at = dsn.substr(0, slash).rfind('@');
  if (at == std::string_view::npos) return {};
  rest = dsn.substr(at + 1);
  size_t colon = dsn.substr(0, at).find(':');
  if (colon == std::string_view::npos) return {};
  return dsn.substr(colon + 1, at - colon - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto duration = sql::ParseDuration(text);
  if (duration.ok() && text.find_first_not_of("+-0") == std::string_view::npos) {
    Check(duration->count() == 0, "a duration of zeros is not zero");
  }

  auto dsn = sql::ParseMysqlDsn(text);
  if (!dsn.ok()) {
    std::string_view rest;
    std::string_view password = PasswordOf(text, rest);
    // Only a password that the text holds once, with no escape after it that
    // could decode to it, can be told apart from the parts an error may quote.
    if (password.size() >= 4 && text.find(password) == text.rfind(password) &&
        rest.find('%') == std::string_view::npos) {
      Check(dsn.error().Text().find(password) == std::string::npos, "an error text shows the password",
            dsn.error().Text());
    }
    return 0;
  }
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
