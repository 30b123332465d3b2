// Decoding and environment overrides of the three connection records.
#include <gtest/gtest.h>

#include "mysql/connection_data.h"
#include "rabbit/connection_data.h"
#include "rest/connection_config.h"
#include "unit/connection/test_env.h"

namespace quillmar {
namespace {

using testing::ScopedEnv;

TEST(SqlConnectionData, DecodesEveryFieldAndIgnoresUnknownKeys) {
  mysql::SqlConnectionData c;
  ASSERT_FALSE(mysql::SqlConnectionData::Decode(R"({
      "type": "sql", "id": "main-db", "driver": "mysql",
      "uri": "user:pw@tcp(127.0.0.1:3306)/shop?parseTime=true",
      "uriPostgres": "postgres://ignored",
      "maxOpenConnections": 10, "connectionMaxLifetimeSec": 9000000000,
      "maxIdleConnections": 3, "connectionMaxIdleTimeSec": -1})",
                                                c));
  EXPECT_EQ(c.GetType(), "sql");
  EXPECT_EQ(c.GetId(), "main-db");
  EXPECT_EQ(c.Driver, "mysql");
  EXPECT_EQ(c.DNS, "user:pw@tcp(127.0.0.1:3306)/shop?parseTime=true");
  EXPECT_EQ(c.MaxOpenConnections, 10);
  EXPECT_EQ(c.ConnectionMaxLifetimeSec, 9000000000);
  EXPECT_EQ(c.MaxIdleConnections, 3);
  EXPECT_EQ(c.ConnectionMaxIdleTimeSec, -1);
}

TEST(SqlConnectionData, KeysMatchWithoutCaseAndNullKeepsDefaults) {
  mysql::SqlConnectionData c;
  ASSERT_FALSE(mysql::SqlConnectionData::Decode(
      R"({"TYPE": "sql", "Id": "x", "URI": "dsn", "driver": null, "MaxOpenConnections": null})", c));
  EXPECT_EQ(c.Type, "sql");
  EXPECT_EQ(c.Id, "x");
  EXPECT_EQ(c.DNS, "dsn");
  EXPECT_EQ(c.Driver, "");
  EXPECT_EQ(c.MaxOpenConnections, 0);
  EXPECT_EQ(c.ConnectionMaxLifetimeSec, 0);
}

TEST(ConnectionRestConfig, DecodesEveryField) {
  rest::ConnectionRestConfig c;
  ASSERT_FALSE(rest::ConnectionRestConfig::Decode(R"({
      "type": "rest", "id": "http-connection-config", "host": "https://api.example.test/v1",
      "allowedMethods": ["GET", "POST"],
      "maxIdleConnections": 100, "maxIdleConnectionsPerHost": 10, "maxConnectionsPerHost": 20,
      "idleConnectionsTimeoutSec": 90, "responseHeaderTimeoutSec": 5, "timeoutSec": 15,
      "headers": [{"name": "X-Api", "value": "1"}, {"Name": "X-Other"}],
      "authorizationProvider": "google",
      "authorizationProviderScopes": ["https://www.googleapis.com/auth/cloud-platform"]})",
                                                  c));
  EXPECT_EQ(c.GetType(), "rest");
  EXPECT_EQ(c.GetId(), "http-connection-config");
  EXPECT_EQ(c.GetHost(), "https://api.example.test/v1");
  EXPECT_EQ(c.GetAllowedMethods(), (std::vector<std::string>{"GET", "POST"}));
  EXPECT_EQ(c.GetMaxIdleConnections(), 100);
  EXPECT_EQ(c.GetMaxIdleConnectionsPerHost(), 10);
  EXPECT_EQ(c.GetMaxConnectionsPerHost(), 20);
  EXPECT_EQ(c.GetIdleConnectionsTimeoutSec(), 90);
  EXPECT_EQ(c.GetResponseHeaderTimeoutSec(), 5);
  EXPECT_EQ(c.GetTimeoutSec(), 15);
  EXPECT_EQ(c.Headers, (std::vector<rest::ConnectionRestConfigHeader>{{"X-Api", "1"}, {"X-Other", ""}}));
  EXPECT_EQ(c.GetAuthorizationProvider().String(), rest::kAuthorizationProviderGoogle);
  EXPECT_EQ(c.GetAuthorizationProviderScopes(),
            (std::vector<std::string>{"https://www.googleapis.com/auth/cloud-platform"}));
}

TEST(ConnectionRestConfig, AbsentKeysKeepZeroValues) {
  rest::ConnectionRestConfig c;
  ASSERT_FALSE(rest::ConnectionRestConfig::Decode(R"({"type": "rest", "id": "r"})", c));
  EXPECT_EQ(c.Host, "");
  EXPECT_TRUE(c.AllowedMethods.empty());
  EXPECT_TRUE(c.Headers.empty());
  EXPECT_EQ(c.TimeoutSec, 0);
  EXPECT_EQ(c.AuthorizationProvider.String(), "");
}

TEST(RabbitConnectionData, DecodesFieldsAndCountsBelowOneMeanOne) {
  rabbit::ConnectionData c;
  ASSERT_FALSE(rabbit::ConnectionData::Decode(
      R"({"type": "rabbit", "id": "q", "uri": "amqp://guest:guest@localhost:5672/",
          "connectionCount": 3, "channelsPerConnection": 4})",
      c));
  EXPECT_EQ(c.GetType(), "rabbit");
  EXPECT_EQ(c.GetId(), "q");
  EXPECT_EQ(c.Uri, "amqp://guest:guest@localhost:5672/");
  EXPECT_EQ(c.GetConnectionCount(), 3);
  EXPECT_EQ(c.GetChannelsPerConnection(), 4);

  rabbit::ConnectionData absent;
  ASSERT_FALSE(rabbit::ConnectionData::Decode(R"({"type": "rabbit", "id": "q"})", absent));
  EXPECT_EQ(absent.GetConnectionCount(), 1);
  EXPECT_EQ(absent.GetChannelsPerConnection(), 1);

  rabbit::ConnectionData low;
  ASSERT_FALSE(rabbit::ConnectionData::Decode(R"({"connectionCount": 0, "channelsPerConnection": -2})", low));
  EXPECT_EQ(low.ConnectionCount, 0);
  EXPECT_EQ(low.GetConnectionCount(), 1);
  EXPECT_EQ(low.GetChannelsPerConnection(), 1);
}

struct BadFile {
  const char* name;
  const char* text;
  const char* error_part;  // a piece of the decoding error
};

template <class T>
void ExpectDecodeFails(const BadFile& c) {
  T record;
  Error err = T::Decode(c.text, record);
  ASSERT_TRUE(err) << c.name;
  EXPECT_NE(err.Text().find(c.error_part), std::string::npos) << c.name << ": " << err.Text();
}

TEST(ConnectionRecords, RejectWrongKindsAndAnythingButOneJsonValue) {
  const BadFile sql[] = {
      {"string for int", R"({"maxOpenConnections": "10"})", "SqlConnectionData.maxOpenConnections"},
      {"fraction for int", R"({"connectionMaxLifetimeSec": 1.5})", "SqlConnectionData.connectionMaxLifetimeSec"},
      {"number for text", R"({"uri": 5})", "SqlConnectionData.uri"},
      {"two values", R"({"id": "a"} {"id": "b"})", ""},
      {"array", R"([{"id": "a"}])", "array"},
      {"not json", "# connections", ""},
  };
  for (const auto& c : sql) ExpectDecodeFails<mysql::SqlConnectionData>(c);

  const BadFile rest[] = {
      {"headers object", R"({"headers": {"name": "a"}})", "ConnectionRestConfig.headers"},
      {"header text", R"({"headers": ["X-Api: 1"]})", "ConnectionRestConfig.headers"},
      {"header value number", R"({"headers": [{"name": "a", "value": 1}]})", "headers.value"},
      {"methods text", R"({"allowedMethods": "GET"})", "ConnectionRestConfig.allowedMethods"},
      {"provider bool", R"({"authorizationProvider": true})", "ConnectionRestConfig.authorizationProvider"},
      {"two values", R"({"id": "a"}{})", ""},
  };
  for (const auto& c : rest) ExpectDecodeFails<rest::ConnectionRestConfig>(c);

  const BadFile rabbit[] = {
      {"count text", R"({"connectionCount": "2"})", "ConnectionData.connectionCount"},
      {"uri list", R"({"uri": ["amqp://a"]})", "ConnectionData.uri"},
      {"two values", R"({} {})", ""},
  };
  for (const auto& c : rabbit) ExpectDecodeFails<rabbit::ConnectionData>(c);
}

// Each type overrides exactly one field, from "<id>" plus its own suffix.
TEST(ConnectionRecords, SetEnvOverridesOnlyTheOwnSuffixAndIgnoresEmptyVariables) {
  auto env = testing::NewEnvReader();
  const Context ctx = Context::Background();
  ScopedEnv dns("QM_CONN_DNS", nullptr);
  ScopedEnv host("QM_CONN_HOST", nullptr);
  ScopedEnv uri("QM_CONN_URI", nullptr);

  mysql::SqlConnectionData sql;
  sql.Id = "qm-conn";
  sql.DNS = "file";
  rest::ConnectionRestConfig rest;
  rest.Id = "qm-conn";
  rest.Host = "file";
  rabbit::ConnectionData rabbit;
  rabbit.Id = "qm-conn";
  rabbit.Uri = "file";

  auto set_env = [&](const char* dns_value, const char* host_value, const char* uri_value) {
    dns.Set(dns_value);
    host.Set(host_value);
    uri.Set(uri_value);
  };

  // Other types' variables and empty values change nothing.
  set_env("", "from-host", "from-uri");
  sql.SetEnv(ctx, *env);
  EXPECT_EQ(sql.DNS, "file");
  set_env("from-dns", "", "from-uri");
  rest.SetEnv(ctx, *env);
  EXPECT_EQ(rest.Host, "file");
  set_env("from-dns", "from-host", "");
  rabbit.SetEnv(ctx, *env);
  EXPECT_EQ(rabbit.Uri, "file");

  set_env("from-dns", "from-host", "from-uri");
  sql.SetEnv(ctx, *env);
  rest.SetEnv(ctx, *env);
  rabbit.SetEnv(ctx, *env);
  EXPECT_EQ(sql.DNS, "from-dns");
  EXPECT_EQ(rest.Host, "from-host");
  EXPECT_EQ(rabbit.Uri, "from-uri");
  EXPECT_EQ(sql.Id, "qm-conn");
}

}  // namespace
}  // namespace quillmar
