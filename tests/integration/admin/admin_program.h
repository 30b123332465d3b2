// The program serving the admin fixture project over PostgreSQL, in the mode
// the test is instantiated with ("dev" or "prod").
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "integration/http/program.h"
#include "support/pg_exec.h"
#include "support/test_servers.h"

namespace quillmar::testing {

inline constexpr const char* kAdminSecret = "shared admin secret";

class AdminProgramTest : public ::testing::TestWithParam<std::string> {
 protected:
  /// Fills admin_notes with `rows` (an SQL VALUES list of titles) and starts the program.
  void Start(const std::string& rows) {
    std::optional<std::string> uri = test_support::RequiredEnv("QUILLMAR_TEST_PG_URI");
    ASSERT_TRUE(uri);
    uri_ = *uri;
    ASSERT_TRUE(PgExec(uri_,
                       "DROP TABLE IF EXISTS admin_notes; "
                       "CREATE TABLE admin_notes (id SERIAL PRIMARY KEY, title TEXT NOT NULL); "
                       "INSERT INTO admin_notes (title) VALUES " + rows + ";"));
    ASSERT_TRUE(program_.Start(std::string(QUILLMAR_FIXTURES_DIR) + "/projects/admin_pg",
                               {{"PG_DNS", uri_}, {"QUILLMAR_CSRF_SECRET", kAdminSecret}}, GetParam()))
        << program_.Log();
  }
  void TearDown() override {
    if (!uri_.empty()) PgExec(uri_, "DROP TABLE IF EXISTS admin_notes");
  }

  std::string uri_;
  Program program_;
};

}  // namespace quillmar::testing
