// Shared set-up for the script family's end-to-end tests. The server settings
// come from `eval "$(scripts/services.sh up)"`; a missing one fails the test.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "dir/file_reader.h"
#include "dir/standard_reader.h"
#include "js/factory.h"
#include "js/query_definitions.h"
#include "mysql/factory.h"
#include "mysql/query_definitions.h"
#include "sql/pool.h"
#include "support/family_fixture.h"
#include "support/script_answer.h"
#include "support/script_host.h"

namespace quillmar::js::testing_support {

using namespace std::chrono_literals;
using test_support::Answer;
using test_support::ContextUserFetcher;
using test_support::DriverLabel;
using test_support::LogCapture;
using test_support::Timeout;
using test_support::UniqueName;

/// The script family over one driver: connections "main-db" and "other-db" to
/// the test server, a temporary project directory for scripts, the real
/// parameter factory, dispatcher and SQL family, and a pool of the test's own.
class JsFamilyTest : public test_support::FamilyFixture<::testing::TestWithParam<sql::Driver>> {
 protected:
  void SetUp() override {
    std::optional<std::string> uri = test_support::TestServerUri(GetParam());
    ASSERT_TRUE(uri);
    uri_ = *uri;
    for (const char* id : {"main-db", "other-db"}) {
      connections_->AddJson(json::ToString(
          Value(Map{{"id", id}, {"type", "sql"}, {"driver", IsMysql() ? "mysql" : "postgres"}, {"uri", uri_}})));
    }
    // A pool of one connection, for what happens when it is taken.
    connections_->AddJson(json::ToString(Value(Map{{"id", "narrow-db"},
                                                   {"type", "sql"},
                                                   {"driver", IsMysql() ? "mysql" : "postgres"},
                                                   {"uri", uri_},
                                                   {"maxOpenConnections", Value(1)}})));
    queries_->Decodes<mysql::QueryMysqlSelect>("sql-select")
        .Decodes<mysql::QueryMysqlSelectPaginated>("sql-select-paginated")
        .Decodes<mysql::QueryMysqlInsert>("sql-insert")
        .Decodes<mysql::QuerySqlExec>("sql-exec")
        .Decodes<JavascriptQuery>("javascript")
        .Decodes<JavascriptQueryBuilder>("sql-builder");
    static std::atomic<int> n{0};
    root_ = std::filesystem::temp_directory_path() / (UniqueName("quillmar_js_it") + std::to_string(n++));
    std::filesystem::create_directories(root_ / "js");

    Wire(Map{{"tenant", "acme"}});
    deps_ = mysql::Factory(*dispatcher_, connections_, params_factory_, debugger_);
    auto js_dir = std::make_shared<dir::directoryFileReader>(dir::NewReader(root_.string(), dir::kProjectDirJs), false);
    auto root_dir =
        std::make_shared<dir::directoryFileReader>(dir::NewReader(root_.string(), dir::kProjectDirRoot), false);
    Factory(test_support::ScriptHost(), *dispatcher_, queries_, params_factory_, deps_, users_, config_, debugger_,
            std::make_shared<test_support::CacheSwitch>(), root_dir, js_dir);

    auto pool = sql::Pool::Open(GetParam(), uri_);
    ASSERT_TRUE(pool.ok()) << pool.error().Text();
    own_ = *pool;
  }

  void TearDown() override {
    // No script may keep a connection: everything went back to the pools.
    for (const char* id : {"main-db", "other-db", "narrow-db"}) {
      if (!deps_.Connection) break;
      auto pool = deps_.Connection->GetConnection(id, Timeout(10s));
      if (pool.ok()) {
        sql::PoolStats stats = (*pool)->Stats();
        EXPECT_EQ(stats.in_use, 0) << "connections of " << id << " still in use after the test";
        EXPECT_LE(stats.open, 2) << "more connections of " << id << " open than the pool keeps idle";
      }
    }
    for (const auto& table : tables_) {
      auto r = own_ ? own_->Exec(Timeout(10s), "DROP TABLE IF EXISTS " + table, {})
                    : Result<sql::ExecResult>(errors::New("no pool"));
      EXPECT_TRUE(r.ok()) << r.error().Text();
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    // The script runners hold the dispatcher that holds them: drop them to end the cycle.
    dispatcher_->AddQueryRunner("javascript", nullptr);
    dispatcher_->AddQueryRunner("sql-builder", nullptr);
  }

  Context DefaultContext() const override { return Timeout(30s); }

  bool IsMysql() const { return GetParam() == sql::Driver::MySql; }

  /// A table with an auto-numbered id and a `name` column of type `name_type`.
  std::string CreateTable(std::string_view name, std::string_view name_type = "VARCHAR(100)") {
    std::string table = UniqueName(name);
    tables_.push_back(table);
    std::string id = IsMysql() ? "id BIGINT AUTO_INCREMENT PRIMARY KEY" : "id BIGSERIAL PRIMARY KEY";
    auto r = own_->Exec(Timeout(30s), fmt::format("CREATE TABLE {} ({}, name {} NOT NULL)", table, id, name_type), {});
    EXPECT_TRUE(r.ok()) << r.error().Text();
    return table;
  }

  int64_t Count(const std::string& table) {
    auto rs = own_->Query(Timeout(30s), "SELECT COUNT(*) FROM " + table, {});
    EXPECT_TRUE(rs.ok()) << rs.error().Text();
    return rs.ok() && !rs->rows.empty() ? std::stoll(rs->rows[0][0].data) : -1;
  }

  void WriteScript(const std::string& file, const std::string& text) { std::ofstream(root_ / "js" / file) << text; }

  /// A "javascript" query `id` whose script is `text`.
  interfaces::QueryPtr Script(const std::string& id, const std::string& text, const std::string& params = "[]") {
    WriteScript(id + ".js", text);
    return queries_->AddJson(
        fmt::format(R"({{"id":"{}","type":"javascript","file":"{}.js","params":{}}})", id, id, params));
  }

  /// A "sql-builder" query `id` on `connection` whose script is `text`.
  interfaces::QueryPtr Builder(const std::string& id, const std::string& text, const std::string& params = "[]",
                               const std::string& connection = "main-db") {
    WriteScript(id + ".js", text);
    return queries_->AddJson(
        fmt::format(R"({{"id":"{}","type":"sql-builder","file":"{}.js","connection":"{}","params":{}}})", id, id,
                    connection, params));
  }

  /// Queries on `table`: insert-<table> (name), list-<table>.
  void TableQueries(const std::string& table, const std::string& connection = "main-db") {
    queries_->AddJson(fmt::format(
        R"j({{"id":"insert-{0}","type":"sql-exec","connection":"{1}","query":"INSERT INTO {0} (name) VALUES (:name)","params":[{{"name":"name","required":true}}]}})j",
        table, connection));
    queries_->AddJson(fmt::format(
        R"({{"id":"list-{0}","type":"sql-select","connection":"{1}","query":"SELECT name FROM {0} ORDER BY id"}})",
        table, connection));
  }

  std::string uri_;
  std::filesystem::path root_;
  std::shared_ptr<test_support::ConnectionList> connections_ = std::make_shared<test_support::ConnectionList>();
  std::shared_ptr<test_support::QueryList> queries_ = std::make_shared<test_support::QueryList>();
  interfaces::SqlDependencies deps_;
  std::shared_ptr<sql::Pool> own_;
  std::vector<std::string> tables_;
};

}  // namespace quillmar::js::testing_support
