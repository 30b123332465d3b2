// The JavaScript query runner with in-memory scripts and queries, the real
// parameter factory and dispatcher, and small fake runners for sub-queries.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include "common/json.h"
#include "js/connection_factory.h"
#include "js/data_js_response.h"
#include "js/js_runner_error.h"
#include "js/query_definitions.h"
#include "js/runner_javascript.h"
#include "support/family_fixture.h"
#include "support/script_answer.h"
#include "support/script_host.h"

namespace quillmar::js::testing_support {

using test_support::ContextUserFetcher;
using test_support::LogCapture;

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
    auto program = test_support::ScriptHost().CompileScript(text, "");
    if (!program.ok()) return errors::New(fmt::format("compilation failed `{}`: {}", file, program.error().Text()));
    return JavascriptConnectionPtr(std::make_shared<Connection>(*program));
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> files_;
};

/// A query of a fake type, with declared parameters by name.
class FakeQuery final : public interfaces::QueryTypeInterface, public interfaces::PermissionRolesAware {
 public:
  FakeQuery(std::string id, std::string type, std::vector<std::string> params)
      : id_(std::move(id)), type_(std::move(type)) {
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

/// Everything a script query needs, wired as at start-up but in memory.
class RunnerHarness : public test_support::FamilyFixture<::testing::Test> {
 protected:
  void SetUp() override {
    Wire(Map{{"app", Value("demo")}, {"limits", Value(Map{{"max", Value(3)}})}});
    runner_ = std::make_shared<runnerJavascript>(test_support::ScriptHost(), scripts_, queries_, *dispatcher_, params_factory_, nullptr, users_,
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
    auto query = test_support::DecodeQuery<JavascriptQuery>(
        fmt::format(R"({{"id":"{}","file":"{}","params":{},"rawDataPassthrough":{}}})", id, file, params_json,
                    raw_passthrough ? "true" : "false"));
    queries_->Add(query);
    return query;
  }

  void Fake(const std::string& id, std::vector<std::string> params, FnRunner::Fn fn) {
    std::string type = "fake-" + id;
    queries_->Add(std::make_shared<FakeQuery>(id, type, std::move(params)));
    dispatcher_->AddQueryRunner(type, std::make_shared<FnRunner>(std::move(fn)));
  }

  /// The answer as the HTTP side would write it: status and JSON body.
  static std::string Answer(const Result<Value>& r) { return test_support::Answer(r); }
  static const JavascriptResponse* Response(const Result<Value>& r) { return test_support::ScriptResponse(r); }
  static const jsRunnerError* Failure(const Result<Value>& r) { return test_support::ScriptFailure(r); }

  std::shared_ptr<MemoryScripts> scripts_ = std::make_shared<MemoryScripts>();
  std::shared_ptr<test_support::QueryList> queries_ = std::make_shared<test_support::QueryList>();
  std::shared_ptr<runnerJavascript> runner_;
};

}  // namespace quillmar::js::testing_support
