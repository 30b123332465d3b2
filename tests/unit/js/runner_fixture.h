// The JavaScript query runner with in-memory scripts and queries, the real
// parameter factory and dispatcher, and small fake runners for sub-queries.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include "common/json.h"
#include "common/log.h"
#include "html/ugc_sanitizer.h"
#include "interfaces/app_modules.h"
#include "interfaces/auth.h"
#include "interfaces/config.h"
#include "js/connection_factory.h"
#include "js/data_js_response.h"
#include "js/errors.h"
#include "js/query_definitions.h"
#include "js/runner_javascript.h"
#include "request/logic_request_params_parser.h"
#include "request/logic_request_params_parser_server_data.h"
#include "request/params_factory.h"
#include "request/runner.h"

namespace quillmar::js::testing_support {

/// Scripts compiled from text kept in memory, by file name.
class MemoryScripts final : public JavascriptConnectionFactoryInterface {
 public:
  void Set(const std::string& file, const std::string& text) {
    std::lock_guard lock(mu_);
    files_[file] = text;
  }
  Result<JavascriptConnectionPtr> GetConnection(const Context&, std::string_view file) override {
    std::string text;
    {
      std::lock_guard lock(mu_);
      auto it = files_.find(std::string(file));
      if (it == files_.end()) return errors::New(fmt::format("failed to read file `{}`: no such file", file));
      text = it->second;
    }
    auto program = engine::CompileScript(text, "");
    if (!program.ok()) return errors::New(fmt::format("compilation failed `{}`: {}", file, program.error().Text()));
    return JavascriptConnectionPtr(std::make_shared<Connection>(*program));
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> files_;
};

class MemoryQueries final : public interfaces::QueryListSingle {
 public:
  void Add(interfaces::QueryPtr query) {
    std::lock_guard lock(mu_);
    queries_[query->GetId()] = std::move(query);
  }
  Result<interfaces::QueryPtr> GetQuery(const Context&, std::string_view id) const override {
    std::lock_guard lock(mu_);
    auto it = queries_.find(std::string(id));
    if (it == queries_.end()) return errors::New(fmt::format("query `{}` was not found", id));
    return it->second;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, interfaces::QueryPtr> queries_;
};

/// A query of a fake type, with declared parameters by name.
class FakeQuery final : public interfaces::QueryTypeInterface, public interfaces::PermissionRolesAware {
 public:
  FakeQuery(std::string id, std::string type, std::vector<std::string> params) : id_(std::move(id)), type_(std::move(type)) {
    for (auto& name : params) {
      auto p = std::make_shared<JavascriptQueryParam>();
      p->Name = name;
      params_.push_back(p);
    }
  }
  const std::string& GetConnectionId() const override { return empty_; }
  const std::string& GetId() const override { return id_; }
  const std::vector<interfaces::QueryParamPtr>& GetParams() const override { return params_; }
  const std::string& GetType() const override { return type_; }
  bool IsPublic() const override { return true; }
  const std::vector<std::string>& GetPermissionRoles() const override { return roles_; }

 private:
  std::string id_, type_, empty_;
  std::vector<interfaces::QueryParamPtr> params_;
  std::vector<std::string> roles_;
};

/// A runner answering with a function of the run's safe values.
class FnRunner final : public interfaces::QueryRunnerInterface {
 public:
  using Fn = std::function<Result<Value>(const Context&, const interfaces::QueryContextDataInterface&)>;
  explicit FnRunner(Fn fn) : fn_(std::move(fn)) {}
  Result<Value> Run(const Context& ctx, const interfaces::QueryPtr&,
                    const interfaces::QueryContextDataInterface& params) override {
    return fn_(ctx, params);
  }

 private:
  Fn fn_;
};

inline Map SafeValues(const interfaces::QueryContextDataInterface& params) {
  Map out;
  for (const auto& [key, value] : params.GetSafeData()) out.Set(key, value->GetData());
  return out;
}

class TestConfig final : public interfaces::ConfigInterface, interfaces::ConfigInternalInterface {
 public:
  explicit TestConfig(Map data) : data_(std::move(data)) {}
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

class ContextUserFetcher final : public interfaces::CurrentUserFetcherInterface {
 public:
  struct User final : interfaces::CurrentUser {
    Map data;
    std::vector<std::string> roles;
    const Map& GetInterfaceData() const override { return data; }
    const std::vector<std::string>& GetUserPermissionRoles() const override { return roles; }
  };
  static Context WithUser(const Context& ctx, Map data, std::vector<std::string> roles) {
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

 private:
  std::mutex mu_;
  std::vector<std::string> texts_;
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

/// Everything a script query needs, wired as at start-up but in memory.
class RunnerHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = std::make_shared<TestConfig>(Map{{"app", Value("demo")}, {"limits", Value(Map{{"max", Value(3)}})}});
    auto server_data = std::make_shared<request::logicRequestParamsParserServerData>(config_, users_);
    params_factory_ = std::make_shared<request::paramsFactory>(
        std::make_shared<request::queryParamsParser>(server_data, std::make_shared<html::UgcSanitizer>()));
    runner_ = std::make_shared<runnerJavascript>(scripts_, queries_, dispatcher_, params_factory_, nullptr, users_,
                                                 config_, debugger_, nullptr, nullptr);
    dispatcher_->AddQueryRunner("javascript", runner_);
  }

  // The script runners hold the dispatcher that holds them: drop them to end the cycle.
  void TearDown() override {
    dispatcher_->AddQueryRunner("javascript", nullptr);
    dispatcher_->AddQueryRunner("sql-builder", nullptr);
  }

  /// Declares a script query `id` running `file` with `text`; `params_json` is
  /// the "params" list of its query file.
  interfaces::QueryPtr Script(const std::string& id, const std::string& text, const std::string& params_json = "[]",
                              bool raw_passthrough = false) {
    std::string file = id + ".js";
    scripts_->Set(file, text);
    auto query = std::make_shared<JavascriptQuery>();
    auto parsed = json::Parse(fmt::format(R"({{"id":"{}","file":"{}","params":{},"rawDataPassthrough":{}}})", id, file,
                                          params_json, raw_passthrough ? "true" : "false"));
    EXPECT_TRUE(parsed.ok());
    Error err = query->DecodeJson(*parsed);
    EXPECT_FALSE(err) << err.Text();
    queries_->Add(query);
    return query;
  }

  void Fake(const std::string& id, std::vector<std::string> params, FnRunner::Fn fn) {
    std::string type = "fake-" + id;
    queries_->Add(std::make_shared<FakeQuery>(id, type, std::move(params)));
    dispatcher_->AddQueryRunner(type, std::make_shared<FnRunner>(std::move(fn)));
  }

  Result<Value> Run(const interfaces::QueryPtr& query, const Map& data = {},
                    const Context& ctx = Context::Background()) {
    auto params = params_factory_->NewQueryFromData(ctx, query, data);
    if (!params.ok()) return params.error();
    return dispatcher_->Run(ctx, query, **params);
  }

  static const JavascriptResponse* Response(const Result<Value>& r) {
    return r.ok() ? r->GetNative<JavascriptResponse>() : nullptr;
  }
  static const jsRunnerError* Failure(const Result<Value>& r) {
    return r.ok() ? nullptr : errors::As<jsRunnerError>(r.error());
  }
  /// The answer as the HTTP side would write it: status and JSON body.
  static std::string Answer(const Result<Value>& r) {
    if (auto* response = Response(r)) {
      return fmt::format("{} {}", response->GetStatusCode(), json::ToString(response->GetData()));
    }
    if (auto* failure = Failure(r)) return fmt::format("{} {}", failure->GetStatusCode(), json::ToString(failure->GetData()));
    return "error: " + (r.ok() ? std::string("not a script answer") : r.error().Text());
  }

  std::shared_ptr<MemoryScripts> scripts_ = std::make_shared<MemoryScripts>();
  std::shared_ptr<MemoryQueries> queries_ = std::make_shared<MemoryQueries>();
  std::shared_ptr<request::runner> dispatcher_ = std::make_shared<request::runner>();
  std::shared_ptr<ContextUserFetcher> users_ = std::make_shared<ContextUserFetcher>();
  std::shared_ptr<RecordingDebugger> debugger_ = std::make_shared<RecordingDebugger>();
  std::shared_ptr<TestConfig> config_;
  std::shared_ptr<request::paramsFactory> params_factory_;
  std::shared_ptr<runnerJavascript> runner_;
};

}  // namespace quillmar::js::testing_support
