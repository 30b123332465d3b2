// Declared parameter types end to end: an authentication query that reads a
// header, over a table on the test MariaDB server, in front of an `authorized`
// resource. The server comes from `eval "$(scripts/services.sh up)"`.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "integration/http/program.h"
#include "sql/pool.h"
#include "support/test_servers.h"

namespace quillmar {
namespace {

using namespace std::chrono_literals;
using testing::Request;
using testing::Response;

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

/// Where the parameter type is declared: nowhere, on the authentication
/// script's header parameter, or on the SQL query the script runs.
struct AuthCase {
  std::string name;
  std::string script_type;
  std::string sql_type;
  bool number_passes;
};

class AuthTypes : public ::testing::TestWithParam<AuthCase> {
 protected:
  void SetUp() override {
    auto dsn = test_support::TestServerUri(sql::Driver::MySql);
    ASSERT_TRUE(dsn);
    auto pool = sql::Pool::Open(sql::Driver::MySql, *dsn);
    ASSERT_TRUE(pool.ok()) << pool.error().Text();
    pool_ = *pool;
    table_ = test_support::UniqueName("auth_tokens");
    for (const std::string& statement :
         {"CREATE TABLE " + table_ + " (id INT PRIMARY KEY, name VARCHAR(50), token VARCHAR(100))",
          "INSERT INTO " + table_ + " VALUES (1, 'ann', 'secret-of-ann')"}) {
      auto done = pool_->Exec(test_support::Timeout(10s), statement, {});
      ASSERT_TRUE(done.ok()) << done.error().Text();
    }
    project_ = std::filesystem::path(::testing::TempDir()) / test_support::UniqueName("auth_project");
    WriteProject();
    ASSERT_TRUE(program_.Start(project_.string(), {{"DB_DNS", *dsn}})) << program_.Log();
  }

  void TearDown() override {
    if (pool_) {
      auto dropped = pool_->Exec(test_support::Timeout(10s), "DROP TABLE IF EXISTS " + table_, {});
      EXPECT_TRUE(dropped.ok()) << dropped.error().Text();
    }
    std::error_code ignored;
    std::filesystem::remove_all(project_, ignored);
  }

  static std::string TypeKey(const std::string& type) {
    return type.empty() ? std::string() : R"(, "type": ")" + type + R"(")";
  }

  void WriteProject() {
    const AuthCase& c = GetParam();
    WriteFile(project_ / "config.json", R"({"quillmar": {"auth": {"query": "auth"}, "http": {"timeoutSeconds": 10}}})");
    WriteFile(project_ / "connections/db.json",
              R"({"id": "db", "type": "sql", "driver": "mysql", "uri": "overridden by DB_DNS"})");
    WriteFile(project_ / "queries/auth.json",
              fmt::format(R"({{"id": "auth", "type": "javascript", "file": "auth.js", "public": false,
                               "params": [{{"name": "authorization"{}}}]}})",
                          TypeKey(c.script_type)));
    WriteFile(project_ / "js/auth.js", R"(
        const found = run('token-user', {token: request.params.authorization});
        if (found && found.id) setResult({user: {id: found.id, name: found.name}});)");
    WriteFile(project_ / "queries/token_user.json",
              fmt::format(R"({{"id": "token-user", "type": "sql-select", "connection": "db", "resultType": "single",
                               "public": false, "query": "SELECT id, name FROM {} WHERE token = :token",
                               "params": [{{"name": "token", "required": true{}}}]}})",
                          table_, TypeKey(c.sql_type)));
    WriteFile(project_ / "queries/secret.json",
              R"({"id": "secret", "type": "sql-select", "connection": "db", "query": "SELECT 'hidden' AS secret"})");
    WriteFile(project_ / "rest/secret.json",
              R"({"path": "/secret", "methods": ["POST"], "query": "secret", "authorized": true})");
  }

  std::shared_ptr<sql::Pool> pool_;
  std::string table_;
  std::filesystem::path project_;
  testing::Program program_;
};

// The fault: MySQL compares a text column with a number as numbers, so
// 'secret-of-ann' = 0 holds and a body member {"authorization": 0} logged the
// caller in as ann. A declared text type binds "0" instead.
TEST_P(AuthTypes, AuthorizationSentAsNumberNoLongerPassesAuthorizedResource) {
  const AuthCase& c = GetParam();
  Response owner = program_.Call(Request("POST", "/secret", "", "Authorization: secret-of-ann\r\n"));
  EXPECT_EQ(owner.status, 200) << program_.Log();
  EXPECT_EQ(owner.body, "[{\"secret\":\"hidden\"}]\n");
  EXPECT_EQ(program_.Call(Request("POST", "/secret", "{}")).status, 403);

  for (const char* body : {R"({"authorization": 0})", R"({"authorization": false})", R"({"authorization": [0]})"}) {
    Response r = program_.Call(Request("POST", "/secret", body));
    EXPECT_EQ(r.status, c.number_passes ? 200 : 403) << body;
  }
}

INSTANTIATE_TEST_SUITE_P(Declarations, AuthTypes,
                         ::testing::Values(
                             // Undeclared parameters keep their binding: the project has to declare the type.
                             AuthCase{"Undeclared", "", "", true},
                             AuthCase{"OnTheHeaderParameter", "string", "", false},
                             // A script's value for a typed parameter is held to the type too.
                             AuthCase{"OnTheSqlParameter", "", "text", false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quillmar
