// Application default credentials: the look-up order, the three token flows
// against loopback endpoints, the token cache, and the refusals.
#include <gtest/gtest.h>

#include <future>

#include "google/default_credentials.h"
#include "integration/google/google_services.h"
#include "rest/impl/curl_client.h"
#include "support/test_servers.h"

namespace quillmar::google_test {
namespace {

using google::CredentialsSettings;

std::shared_ptr<const interfaces::CredentialsFinderInterface> Finder(CredentialsSettings settings) {
  settings.metadata_probe_timeout = std::chrono::milliseconds(300);
  return google::NewDefaultCredentialsFinder(std::move(settings));
}

interfaces::AccessTokenSourcePtr Found(const CredentialsSettings& settings, const std::vector<std::string>& scopes = {}) {
  Result<interfaces::AccessTokenSourcePtr> found = Finder(settings)->FindDefaultCredentials(Context::Background(), scopes);
  EXPECT_TRUE(found.ok()) << found.error().Text();
  return found.ok() ? *found : nullptr;
}

Result<std::string> TokenOf(const CredentialsSettings& settings) {
  Result<interfaces::AccessTokenSourcePtr> found =
      Finder(settings)->FindDefaultCredentials(Context::Background(), {});
  if (!found.ok()) return found.error();
  return (*found)->Token(test_support::Timeout(std::chrono::seconds(10)));
}

TEST(GoogleCredentials, ServiceAccountSignsAnAssertionTheEndpointCanVerify) {
  TestKey key;
  CheckedJwt jwt;
  std::map<std::string, std::string> form;
  TokenEndpoint endpoint([&](const Request& r, tcp::socket& s, int n) {
    form = Form(r.body());
    jwt = CheckJwt(key, form["assertion"]);
    EXPECT_EQ(r[boost::beast::http::field::content_type], "application/x-www-form-urlencoded");
    return TokenEndpoint::Grant(s, n);
  });
  TempDir dir;
  CredentialsSettings settings;
  settings.credentials_file = dir.Write("sa.json", ServiceAccountFile(key, endpoint.Url()));
  auto tokens = Found(settings, {"https://example.test/a", "https://example.test/b"});
  ASSERT_TRUE(tokens);
  Result<std::string> token = tokens->Token(Context::Background());
  ASSERT_TRUE(token.ok()) << token.error().Text();
  EXPECT_EQ(*token, "tok-1");

  EXPECT_EQ(form["grant_type"], "urn:ietf:params:oauth:grant-type:jwt-bearer");
  EXPECT_TRUE(jwt.signature_ok);
  EXPECT_EQ(jwt.header.value("alg", ""), "RS256");
  EXPECT_EQ(jwt.header.value("kid", ""), "key-1");
  EXPECT_EQ(jwt.claims.value("iss", ""), "robot@test-project.iam.gserviceaccount.com");
  EXPECT_EQ(jwt.claims.value("aud", ""), endpoint.Url());
  EXPECT_EQ(jwt.claims.value("scope", ""), "https://example.test/a https://example.test/b");
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(double(jwt.claims.value("iat", int64_t{0})), double(now - 10), 5);
  EXPECT_EQ(jwt.claims.value("exp", int64_t{0}) - jwt.claims.value("iat", int64_t{0}), 3600);

  // Kept: the next caller gets the same token without asking again.
  EXPECT_EQ(tokens->Token(Context::Background()).value(), "tok-1");
  EXPECT_EQ(endpoint.Requests(), 1);
}

TEST(GoogleCredentials, DefaultScopeIsCloudPlatform) {
  TestKey key;
  std::string scope;
  TokenEndpoint endpoint([&](const Request& r, tcp::socket& s, int n) {
    scope = CheckJwt(key, Form(r.body())["assertion"]).claims.value("scope", "");
    return TokenEndpoint::Grant(s, n);
  });
  TempDir dir;
  CredentialsSettings settings;
  settings.credentials_file = dir.Write("sa.json", ServiceAccountFile(key, endpoint.Url()));
  ASSERT_TRUE(TokenOf(settings).ok());
  EXPECT_EQ(scope, "https://www.googleapis.com/auth/cloud-platform");
}

// gcloud's well-known file, found in CLOUDSDK_CONFIG's directory, exchanges
// its refresh token at the configured endpoint.
TEST(GoogleCredentials, AuthorizedUserFromTheGcloudDirectory) {
  std::map<std::string, std::string> form;
  TokenEndpoint endpoint([&](const Request& r, tcp::socket& s, int n) {
    form = Form(r.body());
    return TokenEndpoint::Grant(s, n);
  });
  TempDir dir;
  dir.Write("gcloud/application_default_credentials.json", AuthorizedUserFile());
  CredentialsSettings settings;
  settings.gcloud_config_dir = dir.Path() + "/gcloud";
  settings.token_endpoint = endpoint.Url("/oauth/token");
  Result<std::string> token = TokenOf(settings);
  ASSERT_TRUE(token.ok()) << token.error().Text();
  EXPECT_EQ(*token, "tok-1");
  EXPECT_EQ(form["grant_type"], "refresh_token");
  EXPECT_EQ(form["refresh_token"], kRefreshToken);
  EXPECT_EQ(form["client_id"], "client-1.apps.example");
  EXPECT_EQ(form["client_secret"], kClientSecret);
  ASSERT_EQ(endpoint.Seen().size(), 1u);
  EXPECT_EQ(endpoint.Seen()[0].target(), "/oauth/token");
}

// GOOGLE_APPLICATION_CREDENTIALS comes before the well-known file.
TEST(GoogleCredentials, NamedFileComesFirst) {
  TestKey key;
  TokenEndpoint endpoint;
  TempDir dir;
  dir.Write("gcloud/application_default_credentials.json", AuthorizedUserFile());
  CredentialsSettings settings;
  settings.gcloud_config_dir = dir.Path() + "/gcloud";
  settings.token_endpoint = endpoint.Url("/user");
  settings.credentials_file = dir.Write("sa.json", ServiceAccountFile(key, endpoint.Url("/sa")));
  ASSERT_TRUE(TokenOf(settings).ok());
  ASSERT_EQ(endpoint.Seen().size(), 1u);
  EXPECT_EQ(endpoint.Seen()[0].target(), "/sa");
}

TEST(GoogleCredentials, MetadataServerWithoutFiles) {
  TokenEndpoint metadata([](const Request& r, tcp::socket& s, int n) {
    if (r["Metadata-Flavor"] != "Google") return Reply(s, 403, "missing flavor");
    return TokenEndpoint::Grant(s, n);
  });
  TempDir dir;
  CredentialsSettings settings;
  settings.gcloud_config_dir = dir.Path() + "/none";
  settings.metadata_host = metadata.Url("").substr(std::string("http://").size());
  Result<interfaces::AccessTokenSourcePtr> found =
      Finder(settings)->FindDefaultCredentials(Context::Background(), {"https://example.test/s"});
  ASSERT_TRUE(found.ok()) << found.error().Text();
  Result<std::string> token = (*found)->Token(Context::Background());
  ASSERT_TRUE(token.ok()) << token.error().Text();
  EXPECT_EQ(*token, "tok-1");
  ASSERT_EQ(metadata.Seen().size(), 1u);
  EXPECT_EQ(metadata.Seen()[0].target(),
            "/computeMetadata/v1/instance/service-accounts/default/token?scopes=https%3A%2F%2Fexample.test%2Fs");
}

// A short-lived token is renewed halfway through its life; until then it is kept.
TEST(GoogleCredentials, ShortLivedTokenIsRenewedBeforeItExpires) {
  TokenEndpoint endpoint([](const Request&, tcp::socket& s, int n) { return TokenEndpoint::Grant(s, n, 2); });
  TempDir dir;
  dir.Write("gcloud/application_default_credentials.json", AuthorizedUserFile());
  CredentialsSettings settings;
  settings.gcloud_config_dir = dir.Path() + "/gcloud";
  settings.token_endpoint = endpoint.Url();
  auto tokens = Found(settings);
  ASSERT_TRUE(tokens);
  EXPECT_EQ(tokens->Token(Context::Background()).value(), "tok-1");
  EXPECT_EQ(tokens->Token(Context::Background()).value(), "tok-1");
  EXPECT_EQ(endpoint.Requests(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(tokens->Token(Context::Background()).value(), "tok-2");
  EXPECT_EQ(endpoint.Requests(), 2);
}

// Callers that arrive while the first fetch runs share it: one request. A
// waiter whose own deadline passes first gives up alone; the fetch goes on.
TEST(GoogleCredentials, ConcurrentFirstCallersShareOneFetch) {
  TokenEndpoint endpoint([](const Request&, tcp::socket& s, int n) {
    std::this_thread::sleep_for(std::chrono::milliseconds(600 * test_support::kSlow));
    return TokenEndpoint::Grant(s, n);
  });
  TempDir dir;
  dir.Write("gcloud/application_default_credentials.json", AuthorizedUserFile());
  CredentialsSettings settings;
  settings.gcloud_config_dir = dir.Path() + "/gcloud";
  settings.token_endpoint = endpoint.Url();
  auto tokens = Found(settings);
  ASSERT_TRUE(tokens);

  std::vector<std::future<Result<std::string>>> callers;
  for (int i = 0; i < 8; ++i) {
    callers.push_back(std::async(std::launch::async, [&] { return tokens->Token(Context::Background()); }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto started = std::chrono::steady_clock::now();
  Result<std::string> impatient = tokens->Token(test_support::Timeout(std::chrono::milliseconds(100)));
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(impatient.ok());
  EXPECT_LT(waited, std::chrono::milliseconds(400 * test_support::kSlow));

  for (auto& c : callers) {
    Result<std::string> token = c.get();
    ASSERT_TRUE(token.ok()) << token.error().Text();
    EXPECT_EQ(*token, "tok-1");
  }
  EXPECT_EQ(endpoint.Requests(), 1);
}

// A refusal, a broken answer or an unreachable endpoint: a clear error that
// names the endpoint and never a secret.
struct AnswerCase {
  const char* name;
  int status;
  std::string body;
  const char* expected;
};

class TokenAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(TokenAnswers, BadAnswersAreClearErrors) {
  const AnswerCase& c = GetParam();
  TokenEndpoint endpoint([&](const Request&, tcp::socket& s, int) { return Reply(s, c.status, c.body); });
  TempDir dir;
  dir.Write("gcloud/application_default_credentials.json", AuthorizedUserFile());
  CredentialsSettings settings;
  settings.gcloud_config_dir = dir.Path() + "/gcloud";
  settings.token_endpoint = endpoint.Url();
  Result<std::string> token = TokenOf(settings);
  ASSERT_FALSE(token.ok());
  const std::string text = token.error().Text();
  EXPECT_NE(text.find(c.expected), std::string::npos) << text;
  EXPECT_NE(text.find(endpoint.Url()), std::string::npos) << text;
  EXPECT_EQ(text.find(kRefreshToken), std::string::npos) << text;
  EXPECT_EQ(text.find(kClientSecret), std::string::npos) << text;
  EXPECT_EQ(text.find("leaked-token"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TokenAnswers,
    ::testing::Values(
        AnswerCase{"Refused", 400, R"({"error":"invalid_grant","error_description":"Token has been revoked."})",
                   "answered status 400: invalid_grant: Token has been revoked."},
        AnswerCase{"ServerError", 500, "<html>oops</html>", "answered status 500"},
        AnswerCase{"Expired", 200, R"({"access_token":"leaked-token","expires_in":0})", "already expired"},
        AnswerCase{"NoExpiry", 200, R"({"access_token":"leaked-token"})", "no expires_in"},
        AnswerCase{"NoToken", 200, R"({"expires_in":3600})", "no access_token"},
        AnswerCase{"NotBearer", 200, R"({"access_token":"leaked-token","expires_in":3600,"token_type":"MAC"})",
                   "not a bearer token"},
        AnswerCase{"HeaderInjection", 200, "{\"access_token\":\"leaked-token\\r\\nX-Evil: 1\",\"expires_in\":3600}",
                   "malformed access_token"},
        AnswerCase{"NotJson", 200, "access_token=leaked-token", "other than a JSON object"},
        AnswerCase{"Oversized", 200, std::string(size_t{100} * 1024, ' '), "answer larger than"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GoogleCredentials, UnreachableEndpointFailsWithItsAddress) {
  TempDir dir;
  dir.Write("gcloud/application_default_credentials.json", AuthorizedUserFile());
  CredentialsSettings settings;
  settings.gcloud_config_dir = dir.Path() + "/gcloud";
  settings.token_endpoint = "http://127.0.0.1:" + std::to_string(test_upstream::ClosedPort()) + "/token";
  Result<std::string> token = TokenOf(settings);
  ASSERT_FALSE(token.ok());
  EXPECT_NE(token.error().Text().find(settings.token_endpoint), std::string::npos) << token.error().Text();
}

// Files that cannot be used: the look-up fails at once, naming the file and
// what is wrong, never quoting a secret.
struct FileCase {
  const char* name;
  std::string text;  // empty: the named file does not exist
  const char* expected;
};

class CredentialFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(CredentialFiles, UnusableFilesAreRefused) {
  const FileCase& c = GetParam();
  TempDir dir;
  CredentialsSettings settings;
  settings.gcloud_config_dir = dir.Path() + "/none";
  settings.credentials_file = c.text.empty() ? dir.Path() + "/missing.json" : dir.Write("creds.json", c.text);
  Result<interfaces::AccessTokenSourcePtr> found = Finder(settings)->FindDefaultCredentials(Context::Background(), {});
  ASSERT_FALSE(found.ok());
  const std::string text = found.error().Text();
  EXPECT_NE(text.find("GOOGLE_APPLICATION_CREDENTIALS"), std::string::npos) << text;
  EXPECT_NE(text.find(settings.credentials_file), std::string::npos) << text;
  EXPECT_NE(text.find(c.expected), std::string::npos) << text;
  EXPECT_EQ(text.find("BEGIN"), std::string::npos) << text;
  EXPECT_EQ(text.find(kClientSecret), std::string::npos) << text;
}

std::string WithMember(const std::string& file, const std::string& name, const nlohmann::json& value) {
  nlohmann::json j = nlohmann::json::parse(file);
  if (value.is_discarded()) {
    j.erase(name);
  } else {
    j[name] = value;
  }
  return j.dump();
}

const TestKey& SharedKey() {
  static const TestKey kKey;
  return kKey;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CredentialFiles,
    ::testing::Values(
        FileCase{"Missing", "", "cannot be opened"},
        FileCase{"MalformedJson", std::string(R"({"type":"authorized_user","client_secret":")") + kClientSecret,
                 "not valid JSON"},
        FileCase{"NotAnObject", "[1,2]", "not a JSON object"},
        FileCase{"WrongType", WithMember(AuthorizedUserFile(), "type", "external_account"),
                 "unsupported credentials type `external_account`"},
        FileCase{"NoRefreshToken", WithMember(AuthorizedUserFile(), "refresh_token", nlohmann::json(nlohmann::json::value_t::discarded)),
                 "member `refresh_token` is missing"},
        FileCase{"SecretNotAString", WithMember(AuthorizedUserFile(), "client_secret", 5),
                 "member `client_secret` is not a string"},
        FileCase{"BadPem", WithMember(ServiceAccountFile(SharedKey(), "http://127.0.0.1:1/t"), "private_key",
                                      "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n"),
                 "private_key is not a PEM private key"},
        FileCase{"PlainHttpTokenUri", ServiceAccountFile(SharedKey(), "http://tokens.example.com/token"),
                 "must use https"},
        FileCase{"Oversized", std::string(size_t{70} * 1024, ' '), "larger than"}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing anywhere: the error says where the look-up went.
TEST(GoogleCredentials, NothingFoundSaysWhereItLooked) {
  TempDir dir;
  CredentialsSettings settings;
  settings.gcloud_config_dir = dir.Path() + "/none";
  Result<interfaces::AccessTokenSourcePtr> found = Finder(settings)->FindDefaultCredentials(Context::Background(), {});
  ASSERT_FALSE(found.ok());
  const std::string text = found.error().Text();
  EXPECT_NE(text.find("could not find default credentials"), std::string::npos) << text;
  EXPECT_NE(text.find(dir.Path() + "/none/application_default_credentials.json does not exist"), std::string::npos)
      << text;
  EXPECT_NE(text.find("metadata.google.internal"), std::string::npos) << text;
}

TEST(GoogleCredentials, MetadataHostThatWouldChangeThePathIsRefused) {
  CredentialsSettings settings;
  settings.metadata_host = "evil.example/x?";
  Result<interfaces::AccessTokenSourcePtr> found = Finder(settings)->FindDefaultCredentials(Context::Background(), {});
  ASSERT_FALSE(found.ok());
  EXPECT_NE(found.error().Text().find("GCE_METADATA_HOST"), std::string::npos) << found.error().Text();
}

}  // namespace
}  // namespace quillmar::google_test
