// Shared set-up for the SQL family's end-to-end tests. The server settings come
// from `eval "$(scripts/services.sh up)"`; a missing one fails the test.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mysql/factory.h"
#include "mysql/logic_exec.h"
#include "mysql/query_definitions.h"
#include "sql/pool.h"
#include "sql/transaction.h"
#include "support/family_fixture.h"
#include "unit/request/test_doubles.h"

namespace quillmar::mysql::testing_support {

using namespace std::chrono_literals;
using test_support::Clock;
using test_support::ContextUserFetcher;
using test_support::DriverLabel;
using test_support::LogCapture;
using test_support::RequiredEnv;
using test_support::Timeout;
using test_support::UniqueName;

/// A script's explicit value: passed on unsanitised.
using request::testing::OverrideValue;

/// The whole family on one driver: the connection "main-db" to the test server,
/// the real parameter factory and dispatcher, and a pool of the test's own to set
/// up and inspect tables.
class FamilyTest : public test_support::FamilyFixture<::testing::TestWithParam<sql::Driver>> {
 protected:
  void SetUp() override {
    auto uri = Uri();
    ASSERT_TRUE(uri);
    uri_ = *uri;
    AddConnection("main-db", uri_);
    Wire(Map{{"tenant", "acme"}});
    deps_ = Factory(*dispatcher_, connections_, params_factory_, debugger_);

    auto pool = sql::Pool::Open(GetParam(), uri_);
    ASSERT_TRUE(pool.ok()) << pool.error().Text();
    own_ = *pool;
  }

  void TearDown() override {
    for (const auto& table : tables_) {
      auto r = own_->Exec(Timeout(10s), "DROP TABLE IF EXISTS " + table, {});
      EXPECT_TRUE(r.ok()) << r.error().Text();
    }
  }

  Context DefaultContext() const override { return Timeout(30s); }

  bool IsMysql() const { return GetParam() == sql::Driver::MySql; }

  /// The test server's address; MySQL's with time parsing, as projects set it.
  std::optional<std::string> Uri(std::string_view mysql_params = "parseTime=true") const {
    return test_support::TestServerUri(GetParam(), mysql_params);
  }

  std::string DriverName() const { return IsMysql() ? "mysql" : "postgres"; }

  /// Registers a connection file's text.
  void AddConnection(const std::string& id, const std::string& uri, const std::string& extra = "") {
    Map file{{"id", id}, {"type", "sql"}, {"driver", DriverName()}, {"uri", uri}};
    std::string text = json::ToString(Value(file));
    if (!extra.empty()) text = text.substr(0, text.size() - 1) + "," + extra + "}";
    connections_->AddJson(text);
  }

  /// A query record decoded from its file text, as the registry decodes it.
  template <class Record>
  std::shared_ptr<const Record> Query(const std::string& text) {
    return test_support::DecodeQuery<Record>(text);
  }

  /// A table of the test's own: `name` gets a unique suffix; `columns` as in CREATE TABLE.
  std::string CreateTable(std::string_view name, std::string_view columns) {
    std::string table = UniqueName(name);
    tables_.push_back(table);
    Exec(fmt::format("CREATE TABLE {} ({})", table, columns));
    return table;
  }

  /// An auto-numbered primary key column.
  std::string AutoId() const { return IsMysql() ? "id BIGINT AUTO_INCREMENT PRIMARY KEY" : "id BIGSERIAL PRIMARY KEY"; }

  sql::ExecResult Exec(const std::string& statement, const sql::Args& args = {}) {
    auto r = own_->Exec(Timeout(30s), own_->Rebind(statement), args);
    EXPECT_TRUE(r.ok()) << statement << ": " << r.error().Text();
    return r.ok() ? *r : sql::ExecResult{};
  }

  sql::ResultSet Select(const std::string& statement, const sql::Args& args = {}) {
    auto r = own_->Query(Timeout(30s), own_->Rebind(statement), args);
    EXPECT_TRUE(r.ok()) << statement << ": " << r.error().Text();
    return r.ok() ? *r : sql::ResultSet{};
  }

  int64_t Count(const std::string& table) {
    auto rs = Select("SELECT COUNT(*) FROM " + table);
    return rs.rows.empty() ? -1 : std::stoll(rs.rows[0][0].data);
  }

  /// The same inside an open transaction begun on "main-db" (as a script's transaction is).
  Result<Value> RunInTx(const std::shared_ptr<sql::Transaction>& tx, const interfaces::QueryPtr& query, const Map& data,
                        const std::string& tx_connection = "main-db", const Context& ctx = Timeout(30s)) {
    auto params = params_factory_->NewQueryFromData(ctx, query, data);
    if (!params.ok()) return params.error();
    auto with_tx = request::NewQueryContextWithTxConnection(tx, tx_connection, **params);
    return dispatcher_->Run(ctx, query, *with_tx);
  }

  std::shared_ptr<sql::Transaction> Begin(const Context& ctx = Timeout(60s)) {
    auto pool = deps_.Connection->GetConnection("main-db", ctx);
    EXPECT_TRUE(pool.ok()) << pool.error().Text();
    if (!pool.ok()) return nullptr;
    auto tx = (*pool)->Begin(ctx);
    EXPECT_TRUE(tx.ok()) << tx.error().Text();
    return tx.ok() ? *tx : nullptr;
  }

  /// A member of a run's result as JSON text; "absent" when there is none.
  static std::string MemberJson(const Result<Value>& r, std::string_view key) {
    if (!r.ok()) return "failed: " + r.error().Text();
    Value plain = r->IsNative() && r->AsNative() ? r->AsNative()->Export() : *r;
    const Value* member = plain.Member(key);
    return member ? json::ToString(*member) : "absent";
  }

  static const SqlExecResult* ExecResult(const Result<Value>& r) {
    return r.ok() ? r->GetNative<SqlExecResult>() : nullptr;
  }

  std::string SleepSql(int seconds) const {
    return IsMysql() ? fmt::format("SELECT SLEEP({}) AS slept", seconds)
                     : fmt::format("SELECT pg_sleep({}) AS slept", seconds);
  }

  std::string uri_;
  std::shared_ptr<test_support::ConnectionList> connections_ = std::make_shared<test_support::ConnectionList>();
  interfaces::SqlDependencies deps_;
  std::shared_ptr<sql::Pool> own_;
  std::vector<std::string> tables_;
};

}  // namespace quillmar::mysql::testing_support
