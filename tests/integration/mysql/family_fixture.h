// Shared set-up for the SQL family's end-to-end tests. The server settings come
// from `eval "$(scripts/services.sh up)"`; a missing one fails the test.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/json.h"
#include "common/log.h"
#include "html/ugc_sanitizer.h"
#include "interfaces/app_modules.h"
#include "interfaces/auth.h"
#include "interfaces/config.h"
#include "mysql/connection_data.h"
#include "mysql/factory.h"
#include "mysql/logic_exec.h"
#include "mysql/query_definitions.h"
#include "request/logic_request_params_parser.h"
#include "request/logic_request_params_parser_server_data.h"
#include "request/params_factory.h"
#include "request/runner.h"
#include "sql/pool.h"
#include "sql/transaction.h"

namespace quillmar::mysql::testing_support {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

inline Context Timeout(Clock::duration d) { return Context::Background().WithTimeout(d).first; }

/// Connections decoded from connection file text, held as the registry holds them.
class ConnectionList final : public interfaces::ConnectionListSingleInterface {
 public:
  void AddJson(const std::string& text) {
    auto c = std::make_shared<SqlConnectionData>();
    Error err = SqlConnectionData::Decode(text, *c);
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

/// Configuration data for server-side values ($.config...); the system's own
/// section is not read by anything here and stays at its empty values.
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

/// Reads the current user a test put into the context.
class ContextUserFetcher final : public interfaces::CurrentUserFetcherInterface {
 public:
  struct User final : interfaces::CurrentUser {
    Map data;
    std::vector<std::string> roles;
    const Map& GetInterfaceData() const override { return data; }
    const std::vector<std::string>& GetUserPermissionRoles() const override { return roles; }
  };
  static Context WithUser(const Context& ctx, Map data) {
    auto user = std::make_shared<User>();
    user->data = std::move(data);
    return ctx.WithValue(std::string(interfaces::kCtxCurrentUser), interfaces::CurrentUserPtr(user));
  }
  bool HasLoggedInUser(const Context& ctx) const override { return ctx.Value(interfaces::kCtxCurrentUser) != nullptr; }
  Result<interfaces::CurrentUserPtr> GetCurrentUser(const Context& ctx) const override {
    auto* user = ctx.ValueAs<interfaces::CurrentUserPtr>(interfaces::kCtxCurrentUser);
    return user ? *user : interfaces::CurrentUserPtr();
  }
};

/// A script's explicit value: passed on unsanitised.
struct OverrideValue final : NativeObject, interfaces::OverrideParamInterface {
  std::string name;
  Value value;
  OverrideValue(std::string n, Value v) : name(std::move(n)), value(std::move(v)) {}
  const std::string& GetOverrideParamName() const override { return name; }
  const Value& GetOverrideParamValue() const override { return value; }
};

/// Keeps every debug text so tests can read the statements that ran.
class RecordingDebugger final : public interfaces::DebugLoggerInterface {
 public:
  void Debug(std::string_view text) override {
    std::lock_guard lock(mu_);
    texts_.emplace_back(text);
  }
  void DebugOnce(std::string_view text) override { Debug(text); }
  void DebugFunc(const std::function<std::string()>& produce) override { Debug(produce()); }
  std::vector<std::string> Texts() {
    std::lock_guard lock(mu_);
    return texts_;
  }
  bool Saw(std::string_view text) {
    for (const auto& t : Texts()) {
      if (t == text) return true;
    }
    return false;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> texts_;
};

/// Collects standard-log lines during a test.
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

/// The whole family on one driver: the connection "main-db" to the test server,
/// the real parameter factory and dispatcher, and a pool of the test's own to set
/// up and inspect tables.
class FamilyTest : public ::testing::TestWithParam<sql::Driver> {
 protected:
  void SetUp() override {
    auto uri = Uri();
    ASSERT_TRUE(uri);
    uri_ = *uri;
    AddConnection("main-db", uri_);
    auto config = std::make_shared<DataConfig>(Map{{"tenant", "acme"}});
    auto server_data =
        std::make_shared<request::logicRequestParamsParserServerData>(config, std::make_shared<ContextUserFetcher>());
    params_factory_ = std::make_shared<request::paramsFactory>(
        std::make_shared<request::queryParamsParser>(server_data, std::make_shared<html::UgcSanitizer>()));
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

  bool IsMysql() const { return GetParam() == sql::Driver::MySql; }

  /// The test server's address; MySQL's with time parsing, as projects set it.
  std::optional<std::string> Uri(std::string_view mysql_params = "parseTime=true") const {
    if (!IsMysql()) return RequiredEnv("QUILLMAR_TEST_PG_URI");
    auto dsn = RequiredEnv("QUILLMAR_TEST_MYSQL_DSN");
    if (!dsn || mysql_params.empty()) return dsn;
    return *dsn + (dsn->find('?') == std::string::npos ? "?" : "&") + std::string(mysql_params);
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
    auto record = std::make_shared<Record>();
    auto parsed = json::Parse(text);
    EXPECT_TRUE(parsed.ok()) << parsed.error().Text();
    if (!parsed.ok()) return record;
    Error err = record->DecodeJson(*parsed);
    EXPECT_FALSE(err) << err.Text();
    return record;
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

  /// Builds the run's parameters with the real factory and runs it through the dispatcher.
  Result<Value> Run(const interfaces::QueryPtr& query, const Map& data, const Context& ctx = Timeout(30s)) {
    auto params = params_factory_->NewQueryFromData(ctx, query, data);
    if (!params.ok()) return params.error();
    return dispatcher_->Run(ctx, query, **params);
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
  std::shared_ptr<ConnectionList> connections_ = std::make_shared<ConnectionList>();
  std::shared_ptr<request::paramsFactory> params_factory_;
  std::shared_ptr<request::runner> dispatcher_ = std::make_shared<request::runner>();
  std::shared_ptr<RecordingDebugger> debugger_ = std::make_shared<RecordingDebugger>();
  SqlDependencies deps_;
  std::shared_ptr<sql::Pool> own_;
  std::vector<std::string> tables_;
};

inline std::string DriverLabel(const ::testing::TestParamInfo<sql::Driver>& info) {
  return info.param == sql::Driver::MySql ? "MySql" : "Postgres";
}

}  // namespace quillmar::mysql::testing_support
