#pragma once
// The outbound HTTP family as the program builds it (connection cache, request
// builder, both runners), over a connection list the test fills, with the
// process log captured.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/log.h"
#include "http/response_recorder.h"
#include "interfaces/app_modules.h"
#include "interfaces/http_server.h"
#include "request/body_builder.h"
#include "rest/connection_config.h"
#include "rest/rest_response.h"
#include "rest/runner.h"
#include "rest/runner_proxy.h"

namespace quillmar::rest_test {

class connectionList final : public interfaces::ConnectionListSingleInterface {
 public:
  void Add(interfaces::ConnectionPtr c) {
    std::lock_guard lock(mu_);
    records_[c->GetId()] = std::move(c);
  }
  Result<interfaces::ConnectionPtr> GetConnection(const Context&, std::string_view id) const override {
    std::lock_guard lock(mu_);
    auto it = records_.find(std::string(id));
    if (it == records_.end()) return errors::New("connection `" + std::string(id) + "` was not found");
    return it->second;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, interfaces::ConnectionPtr> records_;
};

struct otherConnection final : interfaces::ConnectionInterface {
  std::string id = "db", type = "sql";
  const std::string& GetId() const override { return id; }
  const std::string& GetType() const override { return type; }
};

/// A connection record decoded from the text of a connection file.
inline std::shared_ptr<rest::ConnectionRestConfig> Connection(const std::string& json) {
  auto c = std::make_shared<rest::ConnectionRestConfig>();
  EXPECT_FALSE(rest::ConnectionRestConfig::Decode(json, *c)) << json;
  return c;
}

/// A query record decoded from the text of a query file.
inline std::shared_ptr<rest::RestClientRequestDefinition> Query(const std::string& json, bool proxy = false) {
  auto q = std::make_shared<rest::RestClientRequestDefinition>(proxy);
  Result<Value> v = json::Parse(json);
  EXPECT_TRUE(v.ok()) << json;
  if (v.ok()) {
    EXPECT_FALSE(q->DecodeJson(*v)) << json;
  }
  return q;
}

/// Run parameters holding exactly `values`.
inline interfaces::RequestParams Params(const std::map<std::string, Value>& values = {}) {
  interfaces::RequestParams p;
  for (const auto& [name, value] : values) {
    auto param = std::make_shared<rest::HttpParam>();
    param->Name = name;
    p.DataSafe[name] = std::make_shared<interfaces::RequestParamSafeData>(param, value, "");
  }
  return p;
}

class Family : public ::testing::Test {
 protected:
  void SetUp() override {
    log::SetSink([this](std::string_view line) {
      std::lock_guard lock(log_mu_);
      log_.emplace_back(line);
    });
    Rebuild(0);
  }
  void TearDown() override { log::SetSink(nullptr); }

  /// The runners anew with `max_response_size`, over a fresh connection cache.
  void Rebuild(int64_t max_response_size) {
    rest::runnerParts parts;
    parts.connections =
        std::make_shared<rest::connectionCached>(std::make_shared<rest::connectionFactory>(connections_, Context::Background()));
    parts.request_builder = std::make_shared<const rest::requestBuilder>(NewBodyBuilder());
    parts.max_response_size = max_response_size;
    parts_ = parts;
    runner_ = std::make_shared<rest::runner>(parts);
    proxy_ = std::make_shared<rest::runnerProxy>(parts);
  }

  /// Adds the connection "svc" at `host` with the other keys of `extra` (JSON members).
  void Service(const std::string& host, const std::string& extra = "") {
    connections_->Add(Connection(R"({"type":"rest","id":"svc","host":")" + host + "\"" +
                                 (extra.empty() ? "" : "," + extra) + "}"));
  }

  Result<Value> Run(const std::string& query_json, const interfaces::RequestParams& params = Params(),
                    const Context& ctx = Context::Background()) {
    return runner_->Run(ctx, Query(query_json), params);
  }

  /// A proxy run whose answer goes to `recorder`.
  Result<Value> RunProxy(const std::string& query_json, http::ResponseRecorder& recorder,
                         const interfaces::RequestParams& params = Params()) {
    Context ctx = Context::Background().WithValue(std::string(interfaces::kCtxHttpResponse),
                                                  static_cast<interfaces::HttpResponseWriterInterface*>(&recorder));
    return proxy_->Run(ctx, Query(query_json, true), params);
  }

  /// The result as a RestHttpResponse; never null (an empty answer after a failure is reported).
  static std::shared_ptr<const rest::RestHttpResponse> Answer(const Result<Value>& r) {
    auto none = std::make_shared<const rest::RestHttpResponse>(0, rest::HttpHeaders{}, Value(), "");
    if (!r.ok()) {
      ADD_FAILURE() << r.error().Text();
      return none;
    }
    auto answer = r->IsNative() ? std::dynamic_pointer_cast<const rest::RestHttpResponse>(r->AsNative()) : nullptr;
    if (!answer) {
      ADD_FAILURE() << "not a RestHttpResponse";
      return none;
    }
    return answer;
  }

  std::string Log() {
    std::lock_guard lock(log_mu_);
    std::string all;
    for (const auto& line : log_) all += line + "\n";
    return all;
  }

  std::shared_ptr<connectionList> connections_ = std::make_shared<connectionList>();
  rest::runnerParts parts_;
  std::shared_ptr<rest::runner> runner_;
  std::shared_ptr<rest::runnerProxy> proxy_;
  std::mutex log_mu_;
  std::vector<std::string> log_;
};

}  // namespace quillmar::rest_test
