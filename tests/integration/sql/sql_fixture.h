// Shared set-up for the SQL layer's tests against the real servers. The settings
// come from `eval "$(scripts/services.sh up)"`; a missing one fails the test.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "common/context.h"
#include "sql/database_error.h"
#include "sql/pool.h"
#include "sql/transaction.h"
#include "support/test_servers.h"

namespace quillmar::sql::testing_support {

using test_support::DriverLabel;
using test_support::Timeout;
using test_support::UniqueName;

/// The data source of the test server; MySQL's gets `params` appended.
inline std::optional<std::string> Dsn(Driver driver, std::string_view params = "") {
  return test_support::TestServerUri(driver, params);
}

/// One pool per test on the driver of the parameter, and one table name that the
/// test may create; the table is dropped afterwards.
class SqlTest : public testing::TestWithParam<Driver> {
 protected:
  void SetUp() override {
    auto dsn = test_support::TestServerUri(GetParam());
    ASSERT_TRUE(dsn);
    pool_ = OpenPool(*dsn);
    ASSERT_TRUE(pool_);
    table_ = UniqueName("sqltest");
  }

  void TearDown() override {
    if (pool_ && created_) {
      auto r = pool_->Exec(Timeout(std::chrono::seconds(10)), "DROP TABLE IF EXISTS " + table_, {});
      EXPECT_TRUE(r.ok()) << r.error().Text();
    }
  }

  std::shared_ptr<Pool> OpenPool(const std::string& dsn) {
    auto pool = Pool::Open(GetParam(), dsn);
    EXPECT_TRUE(pool.ok()) << pool.error().Text();
    return pool.ok() ? *pool : nullptr;
  }

  /// Creates the test's table from a column list.
  void CreateTable(std::string_view columns) {
    created_ = true;
    Run(fmt::format("CREATE TABLE {} ({})", table_, columns));
  }

  ExecResult Run(const std::string& sql, const Args& args = {}) {
    auto r = pool_->Exec(Timeout(std::chrono::seconds(30)), pool_->Rebind(sql), args);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error().Text();
    return r.ok() ? *r : ExecResult{};
  }

  ResultSet Select(const std::string& sql, const Args& args = {}) {
    auto r = pool_->Query(Timeout(std::chrono::seconds(30)), pool_->Rebind(sql), args);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error().Text();
    return r.ok() ? *r : ResultSet{};
  }

  int64_t Count(Executor& on) {
    auto r = on.Query(Timeout(std::chrono::seconds(30)), "SELECT COUNT(*) FROM " + table_, {});
    EXPECT_TRUE(r.ok()) << r.error().Text();
    if (!r.ok() || r->rows.size() != 1) return -1;
    return std::stoll(r->rows[0][0].data);
  }

  bool IsMysql() const { return GetParam() == Driver::MySql; }
  std::string SleepSql(double seconds) const {
    return IsMysql() ? fmt::format("SELECT SLEEP({})", seconds) : fmt::format("SELECT pg_sleep({})", seconds);
  }

  std::shared_ptr<Pool> pool_;
  std::string table_;
  bool created_ = false;
};

}  // namespace quillmar::sql::testing_support
