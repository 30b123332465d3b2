// "rest" queries over a connection whose provider is "google": every request
// carries the credentials' bearer token, and a connection without credentials
// is refused until they appear.
#include <gtest/gtest.h>

#include "google/default_credentials.h"
#include "integration/google/google_services.h"
#include "integration/rest_client/echo.h"
#include "integration/rest_client/family.h"

namespace quillmar::google_test {
namespace {

using rest_test::Connection;
using rest_test::Params;
using rest_test::Query;

// Runs rest queries through a runner assembled from a credentials finder, a cached connection
// factory and a request builder, with loopback servers as token endpoint and upstream. A test
// fills a CredentialsSettings, hands it to Build, registers a connection and then calls Run;
// runner_ is null until Build has run. The factory holds the same connections_ list that the tests
// add to, so a connection may be registered after the runner exists. The evidence is what the
// servers received, what the caller got back and, for a refused token, what was logged.
class GoogleConnection : public ::testing::Test {
 protected:
  void Build(google::CredentialsSettings settings) {
    // Settings is a copy, so this overrides the caller's value; a lookup that gets as far as
    // probing for a metadata server gives up after 300 ms.
    settings.metadata_probe_timeout = std::chrono::milliseconds(300);
    auto finder = google::NewDefaultCredentialsFinder(std::move(settings));
    rest::runnerParts parts;
    parts.connections = std::make_shared<rest::connectionCached>(
        std::make_shared<rest::connectionFactory>(connections_, Context::Background(), finder));
    parts.request_builder = std::make_shared<const rest::requestBuilder>(NewBodyBuilder());
    runner_ = std::make_shared<rest::runner>(parts);
  }

  Result<Value> Run(const std::string& query_json) {
    return runner_->Run(Context::Background(), Query(query_json), Params());
  }

  std::shared_ptr<rest_test::connectionList> connections_ = std::make_shared<rest_test::connectionList>();
  std::shared_ptr<rest::runner> runner_;
};

TEST_F(GoogleConnection, EveryRequestCarriesTheBearerTokenForTheConnectionsScopes) {
  TestKey key;
  std::string scope;
  TokenEndpoint endpoint([&](const Request& r, tcp::socket& s, int n) {
    // The scope comes from the claims of the posted assertion; a missing claim gives "", which
    // fails the comparison at the end of the test.
    scope = CheckJwt(key, Form(r.body())["assertion"]).claims.value("scope", "");
    return TokenEndpoint::Grant(s, n);
  });
  std::vector<std::vector<std::string>> authorizations;
  std::mutex mu;
  Upstream up([&](const Request& r, tcp::socket& s) {
    std::vector<std::string> seen;
    // Gathers every Authorization field instead of the first, so a request carrying both the
    // query's Basic value and the token yields two entries, fails the comparison below and gets
    // 401.
    for (const auto& field : r) {
      if (boost::beast::iequals(field.name_string(), "Authorization")) seen.emplace_back(field.value());
    }
    {
      std::lock_guard lock(mu);
      authorizations.push_back(seen);
    }
    const bool ok = seen == std::vector<std::string>{"Bearer tok-1"};
    return Reply(s, ok ? 200 : 401, ok ? R"({"ok":true})" : "{}");
  });
  TempDir dir;
  google::CredentialsSettings settings;
  settings.credentials_file = dir.Write("sa.json", ServiceAccountFile(key, endpoint.Url()));
  Build(settings);
  connections_->Add(Connection(R"({"type":"rest","id":"svc","host":")" + up.Url() +
                               R"(","authorizationProvider":"google","authorizationProviderScopes":["https://example.test/read"]})"));

  // The query's own Authorization header gives way to the token.
  const std::string query = R"({"id":"q","type":"rest","connection":"svc","method":"GET","path":"/x",
                                "headers":[{"name":"Authorization","value":"Basic dXNlcjpwdw=="}]})";
  // Three runs must reach the upstream three times but the token endpoint once, so the token has
  // to be kept between requests. A fresh token per run would show up in endpoint.Requests().
  for (int i = 0; i < 3; ++i) {
    Result<Value> r = Run(query);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    auto answer = r->GetNative<rest::RestHttpResponse>();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->StatusCode, 200);
  }
  EXPECT_EQ(authorizations.size(), 3u);
  EXPECT_EQ(endpoint.Requests(), 1);
  EXPECT_EQ(scope, "https://example.test/read");
}

// No credentials yet: the connection is refused (never sent unauthorised) and
// not kept, so the request after `gcloud auth application-default login` works.
TEST_F(GoogleConnection, RefusedUntilCredentialsAppear) {
  TokenEndpoint endpoint;
  Upstream up(test_upstream::Echo);
  TempDir dir;
  google::CredentialsSettings settings;
  // Nothing exists at this path yet. The settings are fixed here, and the file written later lands
  // in exactly this directory.
  settings.gcloud_config_dir = dir.Path() + "/gcloud";
  settings.token_endpoint = endpoint.Url();
  Build(settings);
  connections_->Add(Connection(R"({"type":"rest","id":"svc","host":")" + up.Url() +
                               R"(","authorizationProvider":"google"})"));
  const std::string query = R"({"id":"q","type":"rest","connection":"svc","method":"GET","path":"/x"})";

  Result<Value> refused = Run(query);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().Text().find("rest connection err `google: could not find default credentials"),
            std::string::npos)
      << refused.error().Text();
  // The count shows that the refusal happened before anything was sent, not that the upstream
  // turned the request down.
  EXPECT_EQ(up.Requests(), 0);

  // The runner and finder stay the same across both runs, so a refusal remembered by either the
  // connection cache or the finder would make the second run fail.
  dir.Write("gcloud/application_default_credentials.json", AuthorizedUserFile());
  Result<Value> sent = Run(query);
  ASSERT_TRUE(sent.ok()) << sent.error().Text();
  auto answer = sent->GetNative<rest::RestHttpResponse>();
  ASSERT_NE(answer, nullptr);
  EXPECT_NE(answer->GetBodyString().find(R"("Authorization":["Bearer tok-1"])"), std::string::npos)
      << answer->GetBodyString();
}

// A token endpoint that refuses: the request is not sent, the caller gets the
// fixed rest-client text and the log says why, without a secret.
TEST_F(GoogleConnection, TokenRefusalStopsTheRequest) {
  TokenEndpoint endpoint([](const Request&, tcp::socket& s, int) {
    return Reply(s, 400, R"({"error":"invalid_grant","error_description":"Bad Request"})");
  });
  Upstream up(test_upstream::Echo);
  TempDir dir;
  google::CredentialsSettings settings;
  settings.credentials_file = dir.Write("user.json", AuthorizedUserFile());
  settings.token_endpoint = endpoint.Url();
  Build(settings);
  connections_->Add(Connection(R"({"type":"rest","id":"svc","host":")" + up.Url() +
                               R"(","authorizationProvider":"google"})"));
  std::vector<std::string> log;
  std::mutex mu;
  // The sink refers to the local log and mu, so it must be removed before they go out of scope.
  // That is done straight after the run, ahead of the first ASSERT that could leave the test
  // early.
  log::SetSink([&](std::string_view line) {
    std::lock_guard lock(mu);
    log.emplace_back(line);
  });
  Result<Value> r = Run(R"({"id":"q","type":"rest","connection":"svc","method":"GET","path":"/x"})");
  log::SetSink(nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "an error had occurred - rest client");
  EXPECT_EQ(up.Requests(), 0);
  // Joins the lines so that the checks don't depend on which log line holds the text.
  std::string all;
  for (const auto& line : log) all += line;
  EXPECT_NE(all.find("answered status 400: invalid_grant: Bad Request"), std::string::npos) << all;
  EXPECT_EQ(all.find(kRefreshToken), std::string::npos) << all;
  EXPECT_EQ(all.find(kClientSecret), std::string::npos) << all;
}

}  // namespace
}  // namespace quillmar::google_test
