// Script results answered over HTTP by the real program: the fixture project's
// resources run a "javascript" query and, for comparison, a select on PostgreSQL
// (from `eval "$(scripts/services.sh up)"`).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "integration/http/program.h"
#include "support/test_servers.h"

namespace quillmar {
namespace {

using testing::Request;
using testing::Response;

class ScriptAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    std::optional<std::string> uri = test_support::RequiredEnv("QUILLMAR_TEST_PG_URI");
    ASSERT_TRUE(uri);
    ASSERT_TRUE(program_.Start(std::string(QUILLMAR_FIXTURES_DIR) + "/projects/script_results", {{"PG_DNS", *uri}}))
        << program_.Log();
  }

  testing::Program program_;
};

TEST_F(ScriptAnswers, UnencodableScriptResultIsAnErrorNotAnEmptyBody) {
  const std::string generic = R"({"error":"An error has occurred"})";
  struct answerCase {
    std::string path;
    int status;
    std::string body;
    std::string logged;  // the encoder's message in the log
  };
  const answerCase cases[] = {
      {"/script?kind=plain", 200, "{\"x\":1}\n", ""},
      {"/script?kind=nan", 500, generic, "json: unsupported value: NaN"},
      {"/script?kind=infinity", 500, generic, "json: unsupported value: +Inf"},
      // A success status cannot stand for a result that was never sent.
      {"/script?kind=nan-created", 500, generic, "json: unsupported value: -Inf"},
      // An error status the script chose stays.
      {"/script?kind=nan-unavailable", 503, generic, "json: unsupported value: NaN"},
      // The same as a select's result answers.
      {"/sql-nan", 500, generic, "json: unsupported value: NaN"},
  };
  for (const answerCase& c : cases) {
    SCOPED_TRACE(c.path);
    Response r = program_.Call(Request("GET", c.path));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    // An error answer carries none of the result's headers.
    EXPECT_EQ(r.Header("X-Kind"), "");
  }
  std::string log = program_.Log();
  for (const answerCase& c : cases) {
    if (!c.logged.empty()) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << c.logged << "\n" << log;
    }
  }
}

}  // namespace
}  // namespace quillmar
