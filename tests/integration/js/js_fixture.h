// Shared set-up for the script family's end-to-end tests. The server settings
// come from `eval "$(scripts/services.sh up)"`; a missing one fails the test.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "common/json.h"
#include "common/log.h"
#include "dir/file_reader.h"
#include "dir/standard_reader.h"
#include "html/ugc_sanitizer.h"
#include "interfaces/app_modules.h"
#include "interfaces/auth.h"
#include "interfaces/config.h"
#include "js/data_js_response.h"
#include "js/errors.h"
#include "js/factory.h"
#include "js/query_definitions.h"
#include "mysql/connection_data.h"
#include "mysql/factory.h"
#include "mysql/query_definitions.h"
#include "request/logic_request_params_parser.h"
#include "request/logic_request_params_parser_server_data.h"
#include "request/params_factory.h"
#include "request/runner.h"
#include "sql/pool.h"

namespace quillmar::js::testing_support {

using namespace std::chrono_literals;

inline std::optional<std::string> RequiredEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    ADD_FAILURE() << name << " is not set. Start the test servers and load their settings first:\n"
                  << "  eval \"$(scripts/services.sh up)\"";
    return std::nullopt;
  }
  return std::string(value);
}

inline std::string UniqueName(std::string_view prefix) {
  static std::random_device rd;
  return fmt::format("{}_{}_{:08x}", prefix, getpid(), rd());
}

inline Context Timeout(std::chrono::steady_clock::duration d) { return Context::Background().WithTimeout(d).first; }

class ConnectionList final : public interfaces::ConnectionListSingleInterface {
 public:
  void AddJson(const std::string& text) {
    auto c = std::make_shared<mysql::SqlConnectionData>();
    Error err = mysql::SqlConnectionData::Decode(text, *c);
    ASSERT_FALSE(err) << err.Text();
    std::lock_guard lock(mu_);
    data_[c->Id] = c;
  }
  Result<interfaces::ConnectionPtr> GetConnection(const Context&, std::string_view id) const override {
    std::lock_guard lock(mu_);
    auto it = data_.find(std::string(id));
    if (it == data_.end()) return errors::New(fmt::format("connection `{}` was not found", id));
    return it->second;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, interfaces::ConnectionPtr> data_;
};

/// Query records decoded from their file text, by type.
class QueryList final : public interfaces::QueryListSingle {
 public:
  void AddJson(const std::string& text) {
    auto parsed = json::Parse(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().Text() << "\n" << text;
    const Value* type = parsed->Member("type");
    ASSERT_TRUE(type && type->IsString()) << text;
    std::shared_ptr<interfaces::JsonDecodableInterface> record;
    std::shared_ptr<interfaces::QueryTypeInterface> query;
    auto make = [&](auto r) {
      record = r;
      query = r;
    };
    const std::string& t = type->AsString();
    if (t == "sql-select") make(std::make_shared<mysql::QueryMysqlSelect>());
    if (t == "sql-select-paginated") make(std::make_shared<mysql::QueryMysqlSelectPaginated>());
    if (t == "sql-insert") make(std::make_shared<mysql::QueryMysqlInsert>());
    if (t == "sql-exec") make(std::make_shared<mysql::QuerySqlExec>());
    if (t == "javascript") make(std::make_shared<JavascriptQuery>());
    if (t == "sql-builder") make(std::make_shared<JavascriptQueryBuilder>());
    ASSERT_TRUE(record) << "no record for " << t;
    Error err = record->DecodeJson(*parsed);
    ASSERT_FALSE(err) << err.Text();
    std::lock_guard lock(mu_);
    data_[query->GetId()] = query;
  }
  Result<interfaces::QueryPtr> GetQuery(const Context&, std::string_view id) const override {
    std::lock_guard lock(mu_);
    auto it = data_.find(std::string(id));
    if (it == data_.end()) return errors::New(fmt::format("query `{}` was not found", id));
    return it->second;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, interfaces::QueryPtr> data_;
};

class DataConfig final : public interfaces::ConfigInterface, interfaces::ConfigInternalInterface {
 public:
  explicit DataConfig(Map data) : data_(std::move(data)) {}
  const Map& GetData(const Context&) const override { return data_; }
  Value GetInterfaceData() const override { return data_; }
  const interfaces::ConfigInternalInterface& GetInternalConfig() const override { return *this; }
  int64_t GetHttpTimeoutSeconds(const Context&) const override { return 90; }
  std::string GetAuthQuery(const Context&) const override { return {}; }
  std::string GetAuthJwtAlg(const Context&) const override { return {}; }
  std::string GetAuthJwtCertificatePath(const Context&) const override { return {}; }

 private:
  Map data_;
};

class NoUsers final : public interfaces::CurrentUserFetcherInterface {
 public:
  bool HasLoggedInUser(const Context&) const override { return false; }
  Result<interfaces::CurrentUserPtr> GetCurrentUser(const Context&) const override {
    return interfaces::CurrentUserPtr();
  }
};

class SilentDebugger final : public interfaces::DebugLoggerInterface {
 public:
  void Debug(std::string_view) override {}
  void DebugOnce(std::string_view) override {}
  void DebugFunc(const std::function<std::string()>&) override {}
};

struct CacheOn final : interfaces::UseCacheInterface {
  bool UseCache() const override { return true; }
};

class LogCapture {
 public:
  LogCapture() {
    log::SetSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      text_ += std::string(line);
    });
  }
  ~LogCapture() { log::SetSink({}); }
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

/// The script family over one driver: connections "main-db" and "other-db" to
/// the test server, a temporary project directory for scripts, the real
/// parameter factory, dispatcher and SQL family, and a pool of the test's own.
class JsFamilyTest : public ::testing::TestWithParam<sql::Driver> {
 protected:
  void SetUp() override {
    std::optional<std::string> uri = IsMysql() ? RequiredEnv("QUILLMAR_TEST_MYSQL_DSN") : RequiredEnv("QUILLMAR_TEST_PG_URI");
    ASSERT_TRUE(uri);
    uri_ = IsMysql() ? *uri + (uri->find('?') == std::string::npos ? "?" : "&") + "parseTime=true" : *uri;
    for (const char* id : {"main-db", "other-db"}) {
      connections_->AddJson(json::ToString(
          Value(Map{{"id", id}, {"type", "sql"}, {"driver", IsMysql() ? "mysql" : "postgres"}, {"uri", uri_}})));
    }
    static std::atomic<int> n{0};
    root_ = std::filesystem::temp_directory_path() / (UniqueName("quillmar_js_it") + std::to_string(n++));
    std::filesystem::create_directories(root_ / "js");

    auto config = std::make_shared<DataConfig>(Map{{"tenant", "acme"}});
    auto users = std::make_shared<NoUsers>();
    auto server_data = std::make_shared<request::logicRequestParamsParserServerData>(config, users);
    params_factory_ = std::make_shared<request::paramsFactory>(
        std::make_shared<request::queryParamsParser>(server_data, std::make_shared<html::UgcSanitizer>()));
    auto debugger = std::make_shared<SilentDebugger>();
    deps_ = mysql::Factory(*dispatcher_, connections_, params_factory_, debugger);
    auto js_dir = std::make_shared<dir::directoryFileReader>(dir::NewReader(root_.string(), dir::kProjectDirJs), false);
    auto root_dir = std::make_shared<dir::directoryFileReader>(dir::NewReader(root_.string(), dir::kProjectDirRoot), false);
    Factory(dispatcher_, queries_, params_factory_, deps_, users, config, debugger, std::make_shared<CacheOn>(),
            root_dir, js_dir);

    auto pool = sql::Pool::Open(GetParam(), uri_);
    ASSERT_TRUE(pool.ok()) << pool.error().Text();
    own_ = *pool;
  }

  void TearDown() override {
    // No script may keep a connection: everything went back to the pool.
    if (deps_.Connection) {
      auto pool = deps_.Connection->GetConnection("main-db", Timeout(10s));
      if (pool.ok()) {
        sql::PoolStats stats = (*pool)->Stats();
        EXPECT_EQ(stats.in_use, 0) << "connections still in use after the test";
        EXPECT_LE(stats.open, 2) << "more connections open than the pool keeps idle";
      }
    }
    for (const auto& table : tables_) {
      auto r = own_ ? own_->Exec(Timeout(10s), "DROP TABLE IF EXISTS " + table, {}) : Result<sql::ExecResult>(errors::New("no pool"));
      EXPECT_TRUE(r.ok()) << r.error().Text();
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    // The script runners hold the dispatcher that holds them: drop them to end the cycle.
    dispatcher_->AddQueryRunner("javascript", nullptr);
    dispatcher_->AddQueryRunner("sql-builder", nullptr);
  }

  bool IsMysql() const { return GetParam() == sql::Driver::MySql; }

  std::string CreateTable(std::string_view name) {
    std::string table = UniqueName(name);
    tables_.push_back(table);
    std::string id = IsMysql() ? "id BIGINT AUTO_INCREMENT PRIMARY KEY" : "id BIGSERIAL PRIMARY KEY";
    auto r = own_->Exec(Timeout(30s), fmt::format("CREATE TABLE {} ({}, name VARCHAR(100) NOT NULL)", table, id), {});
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
    queries_->AddJson(fmt::format(R"({{"id":"{}","type":"javascript","file":"{}.js","params":{}}})", id, id, params));
    return *queries_->GetQuery(Context::Background(), id);
  }

  /// A "sql-builder" query `id` on `connection` whose script is `text`.
  interfaces::QueryPtr Builder(const std::string& id, const std::string& text, const std::string& params = "[]",
                               const std::string& connection = "main-db") {
    WriteScript(id + ".js", text);
    queries_->AddJson(fmt::format(R"({{"id":"{}","type":"sql-builder","file":"{}.js","connection":"{}","params":{}}})",
                                  id, id, connection, params));
    return *queries_->GetQuery(Context::Background(), id);
  }

  /// Queries on `table`: insert-<table> (name), list-<table>, count-<table>.
  void TableQueries(const std::string& table, const std::string& connection = "main-db") {
    queries_->AddJson(fmt::format(
        R"j({{"id":"insert-{0}","type":"sql-exec","connection":"{1}","query":"INSERT INTO {0} (name) VALUES (:name)","params":[{{"name":"name","required":true}}]}})j",
        table, connection));
    queries_->AddJson(fmt::format(
        R"({{"id":"list-{0}","type":"sql-select","connection":"{1}","query":"SELECT name FROM {0} ORDER BY id"}})", table,
        connection));
  }

  Result<Value> Run(const interfaces::QueryPtr& query, const Map& data = {}, const Context& ctx = Timeout(30s)) {
    auto params = params_factory_->NewQueryFromData(ctx, query, data);
    if (!params.ok()) return params.error();
    return dispatcher_->Run(ctx, query, **params);
  }

  /// Status and JSON body as the HTTP side would answer.
  static std::string Answer(const Result<Value>& r) {
    if (r.ok()) {
      if (auto* response = r->GetNative<JavascriptResponse>()) {
        return fmt::format("{} {}", response->GetStatusCode(), json::ToString(response->GetData()));
      }
      return "200 " + json::ToString(*r);
    }
    if (auto* failure = errors::As<jsRunnerError>(r.error())) {
      return fmt::format("{} {}", failure->GetStatusCode(), json::ToString(failure->GetData()));
    }
    return "error: " + r.error().Text();
  }

  std::string uri_;
  std::filesystem::path root_;
  std::shared_ptr<ConnectionList> connections_ = std::make_shared<ConnectionList>();
  std::shared_ptr<QueryList> queries_ = std::make_shared<QueryList>();
  std::shared_ptr<request::paramsFactory> params_factory_;
  std::shared_ptr<request::runner> dispatcher_ = std::make_shared<request::runner>();
  mysql::SqlDependencies deps_;
  std::shared_ptr<sql::Pool> own_;
  std::vector<std::string> tables_;
};

inline std::string DriverLabel(const ::testing::TestParamInfo<sql::Driver>& info) {
  return info.param == sql::Driver::MySql ? "MySql" : "Postgres";
}

}  // namespace quillmar::js::testing_support
