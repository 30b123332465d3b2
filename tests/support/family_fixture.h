// In-memory wiring shared by the query family tests: configuration data, SQL
// connections and query records decoded from their file text, a current user
// carried by the context, a recording debug logger, the cache switch, standard
// log capture, the real parameter factory and dispatcher, and the addresses of
// the test servers (from `eval "$(scripts/services.sh up)"`).
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
#include "interfaces/connection.h"
#include "interfaces/json_decodable.h"
#include "interfaces/query.h"
#include "mysql/connection_data.h"
#include "request/logic_request_params_parser.h"
#include "request/logic_request_params_parser_server_data.h"
#include "request/params_factory.h"
#include "request/runner.h"
#include "sql/pool.h"
#include "support/test_servers.h"

namespace quillmar::test_support {

using namespace std::chrono_literals;

/// Configuration data for server-side values ($.config...) and scripts'
/// `config`; the system's own section is not read here and stays empty.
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

/// Reads the current user a test put into the context; none without one.
class ContextUserFetcher final : public interfaces::CurrentUserFetcherInterface {
 public:
  struct User final : interfaces::CurrentUser {
    Map data;
    std::vector<std::string> roles;
    const Map& GetInterfaceData() const override { return data; }
    const std::vector<std::string>& GetUserPermissionRoles() const override { return roles; }
  };
  static Context WithUser(const Context& ctx, Map data, std::vector<std::string> roles = {}) {
    auto user = std::make_shared<User>();
    user->data = std::move(data);
    user->roles = std::move(roles);
    return ctx.WithValue(std::string(interfaces::kCtxCurrentUser), interfaces::CurrentUserPtr(user));
  }
  bool HasLoggedInUser(const Context& ctx) const override { return ctx.Value(interfaces::kCtxCurrentUser) != nullptr; }
  Result<interfaces::CurrentUserPtr> GetCurrentUser(const Context& ctx) const override {
    auto* user = ctx.ValueAs<interfaces::CurrentUserPtr>(interfaces::kCtxCurrentUser);
    return user ? *user : interfaces::CurrentUserPtr();
  }
};

/// Keeps every debug text so tests can read what ran.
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

/// The cache switch, on unless a test turns it off.
struct CacheSwitch final : interfaces::UseCacheInterface {
  bool on = true;
  bool UseCache() const override { return on; }
};

/// Collects standard-log lines while alive.
class LogCapture {
 public:
  LogCapture() {
    log::SetSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      text_ += std::string(line);
    });
  }
  ~LogCapture() { log::SetSink({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }
  bool Has(std::string_view part) { return Text().find(part) != std::string::npos; }

 private:
  std::mutex mu_;
  std::string text_;
};

/// Connection records by id, held as the registry holds them; SQL ones may be
/// decoded from connection file text.
class ConnectionList : public interfaces::ConnectionListSingleInterface {
 public:
  void AddJson(const std::string& text) {
    auto c = std::make_shared<mysql::SqlConnectionData>();
    Error err = mysql::SqlConnectionData::Decode(text, *c);
    ASSERT_FALSE(err) << err.Text();
    Put(c);
  }
  void Put(interfaces::ConnectionPtr c) {
    std::lock_guard lock(mu_);
    data_[c->GetId()] = std::move(c);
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

/// A query record decoded from its file text, as the registry decodes it.
template <class Record>
std::shared_ptr<Record> DecodeQuery(const std::string& text) {
  auto record = std::make_shared<Record>();
  auto parsed = json::Parse(text);
  EXPECT_TRUE(parsed.ok()) << parsed.error().Text() << "\n" << text;
  if (!parsed.ok()) return record;
  Error err = record->DecodeJson(*parsed);
  EXPECT_FALSE(err) << err.Text() << "\n" << text;
  return record;
}

/// The query registry in memory: records added as they are, or decoded from
/// their file text by the record type registered for their "type".
class QueryList final : public interfaces::QueryListSingle {
 public:
  template <class Record>
  QueryList& Decodes(const std::string& type) {
    std::lock_guard lock(mu_);
    makers_[type] = [](const std::string& text) -> interfaces::QueryPtr { return DecodeQuery<Record>(text); };
    return *this;
  }

  void Add(interfaces::QueryPtr query) {
    std::lock_guard lock(mu_);
    data_[query->GetId()] = std::move(query);
  }

  /// Decodes a query file's text and adds the record; returns it (null on failure).
  interfaces::QueryPtr AddJson(const std::string& text) {
    auto parsed = json::Parse(text);
    EXPECT_TRUE(parsed.ok()) << parsed.error().Text() << "\n" << text;
    if (!parsed.ok()) return nullptr;
    const Value* type = parsed->Member("type");
    EXPECT_TRUE(type && type->IsString()) << text;
    if (!type || !type->IsString()) return nullptr;
    std::function<interfaces::QueryPtr(const std::string&)> make;
    {
      std::lock_guard lock(mu_);
      if (auto it = makers_.find(type->AsString()); it != makers_.end()) make = it->second;
    }
    EXPECT_TRUE(make) << "no record for " << type->AsString();
    if (!make) return nullptr;
    interfaces::QueryPtr query = make(text);
    Add(query);
    return query;
  }

  Result<interfaces::QueryPtr> GetQuery(const Context&, std::string_view id) const override {
    std::lock_guard lock(mu_);
    auto it = data_.find(std::string(id));
    if (it == data_.end()) return errors::New(fmt::format("query `{}` was not found", id));
    return it->second;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::function<interfaces::QueryPtr(const std::string&)>> makers_;
  std::map<std::string, interfaces::QueryPtr> data_;
};

/// The real parameter factory over the configuration and the user fetcher.
inline std::shared_ptr<request::paramsFactory> NewParamsFactory(
    std::shared_ptr<const interfaces::ConfigInterface> config,
    std::shared_ptr<const interfaces::CurrentUserFetcherInterface> users) {
  auto server_data = std::make_shared<request::logicRequestParamsParserServerData>(std::move(config), std::move(users));
  return std::make_shared<request::paramsFactory>(
      std::make_shared<request::queryParamsParser>(server_data, std::make_shared<html::UgcSanitizer>()));
}

/// A test fixture (over `Base`, a gtest fixture type) holding what every query
/// family needs: configuration, user fetcher, debug logger, parameter factory
/// and dispatcher. Derived fixtures call Wire() in their SetUp and register
/// their runners on `dispatcher_`.
template <class Base>
class FamilyFixture : public Base {
 protected:
  void Wire(Map config_data) {
    config_ = std::make_shared<DataConfig>(std::move(config_data));
    params_factory_ = NewParamsFactory(config_, users_);
  }

  /// The context runs get when the test names none.
  virtual Context DefaultContext() const { return Context::Background(); }

  /// Builds the run's parameters with the real factory and runs it through the dispatcher.
  Result<Value> Run(const interfaces::QueryPtr& query, const Map& data, const Context& ctx) {
    auto params = params_factory_->NewQueryFromData(ctx, query, data);
    if (!params.ok()) return params.error();
    return dispatcher_->Run(ctx, query, **params);
  }
  Result<Value> Run(const interfaces::QueryPtr& query, const Map& data = {}) {
    return Run(query, data, DefaultContext());
  }

  std::shared_ptr<DataConfig> config_;
  std::shared_ptr<ContextUserFetcher> users_ = std::make_shared<ContextUserFetcher>();
  std::shared_ptr<RecordingDebugger> debugger_ = std::make_shared<RecordingDebugger>();
  std::shared_ptr<request::paramsFactory> params_factory_;
  std::shared_ptr<request::runner> dispatcher_ = std::make_shared<request::runner>();
};

}  // namespace quillmar::test_support
