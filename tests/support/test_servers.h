// The addresses of the test servers started by `eval "$(scripts/services.sh up)"`,
// and names that keep concurrent test processes apart on them.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "common/context.h"
#include "sql/driver.h"

namespace quillmar::test_support {

using Clock = std::chrono::steady_clock;

/// How many times slower the sanitizer build runs: time bounds scale by it and keep their shape.
#ifdef __SANITIZE_ADDRESS__
constexpr int kSlow = 3;
#else
constexpr int kSlow = 1;
#endif

/// The value of a variable the test cannot do without; a missing one fails the test.
inline std::optional<std::string> RequiredEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    ADD_FAILURE() << name << " is not set. Start the test servers and load their settings first:\n"
                  << "  eval \"$(scripts/services.sh up)\"";
    return std::nullopt;
  }
  return std::string(value);
}

/// The test server's address for `driver`; MySQL's gets `mysql_params` (time
/// parsing by default, as projects set it).
inline std::optional<std::string> TestServerUri(sql::Driver driver, std::string_view mysql_params = "parseTime=true") {
  if (driver != sql::Driver::MySql) return RequiredEnv("QUILLMAR_TEST_PG_URI");
  auto dsn = RequiredEnv("QUILLMAR_TEST_MYSQL_DSN");
  if (!dsn || mysql_params.empty()) return dsn;
  return *dsn + (dsn->find('?') == std::string::npos ? "?" : "&") + std::string(mysql_params);
}

inline std::string DriverLabel(const ::testing::TestParamInfo<sql::Driver>& info) {
  return info.param == sql::Driver::MySql ? "MySql" : "Postgres";
}

inline Context Timeout(Clock::duration d) { return Context::Background().WithTimeout(d).first; }

/// A name no other test process uses at the same time (tables, schemas, directories).
inline std::string UniqueName(std::string_view prefix) {
  static std::random_device rd;
  return fmt::format("{}_{}_{:08x}", prefix, getpid(), rd());
}

}  // namespace quillmar::test_support
