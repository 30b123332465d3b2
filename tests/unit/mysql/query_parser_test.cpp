/*
 * Checks how named markers such as `:id` in SQL text become `?` placeholders with an ordered
 * argument list, and which error text comes back when that fails. A table of cases runs through
 * one parameterized test, each row holding the SQL, the request values built with Safe, and either
 * the expected result or the expected error. Two further tests cover SQL text written in place of
 * a marker and the log line behind the fixed error. They share a fixture that gathers log output
 * for the length of a test.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "common/log.h"
#include "mysql/logic_query_parser.h"
#include "unit/mysql/safe_data.h"

namespace quillmar::mysql {
namespace {

using testing_support::Safe;
using testing_support::SafeValue;

struct ParseCase {
  std::string name;
  std::string sql;
  interfaces::SafeData safe;
  std::string want_sql;  // empty when an error is expected
  sql::Args want_args;
  // Decides which half of the test runs: when this is set, want_sql and want_args are not looked
  // at.
  std::string want_error;
};

class QueryParserTest : public ::testing::TestWithParam<ParseCase> {
 protected:
  void SetUp() override {
    // The sink holds `this`, so TearDown must put back an empty one before the fixture and its
    // logged_ string are destroyed.
    log::SetSink([this](std::string_view line) { logged_ += std::string(line); });
  }
  void TearDown() override { log::SetSink({}); }
  std::string logged_;
};

TEST_P(QueryParserTest, Parses) {
  const ParseCase& c = GetParam();
  auto parsed = queryParser().Parse(Context::Background(), c.sql, c.safe);
  if (!c.want_error.empty()) {
    ASSERT_FALSE(parsed.ok()) << parsed->Query;
    EXPECT_EQ(parsed.error().Text(), c.want_error);
    return;
  }
  ASSERT_TRUE(parsed.ok()) << parsed.error().Text();
  EXPECT_EQ(parsed->Query, c.want_sql);
  EXPECT_EQ(parsed->Params, c.want_args);
}

// What the caller sees for a binding failure; the cause goes to the log, as the last test here
// checks.
const std::string kGeneric = "an error had occurred - sql";

// Arguments follow marker order, so `:a` used twice binds 5 twice. Page 3 with limit 10 and offset
// 0 gives offset (3 - 1) * 10 = 20, while a positive offset of 7 is taken over the page, and -5
// becomes 0. The limit text "10" is bound as the integer 10. A list of three opens into `?, ?, ?`,
// but an empty list is an error. A double colon is left as a cast, and a colon with no name after
// it stays as written.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueryParserTest,
    ::testing::Values(
        ParseCase{"RepeatedNameBindsTwice",
                  "SELECT * FROM t WHERE a = :a OR b = :a",
                  Safe({{"a", 5}}),
                  "SELECT * FROM t WHERE a = ? OR b = ?",
                  {5, 5},
                  ""},
        ParseCase{"PageAndLimitGiveOffset",
                  "SELECT * FROM t limit :offset, :limit",
                  Safe({{"page", 3}, {"limit", 10}, {"offset", 0}}),
                  "SELECT * FROM t limit ?, ?",
                  {20, 10},
                  ""},
        ParseCase{"PositiveOffsetWins",
                  "SELECT :offset",
                  Safe({{"page", 3}, {"limit", 10}, {"offset", 7}}),
                  "SELECT ?",
                  {7},
                  ""},
        ParseCase{"ReservedOffsetWinsOverNegativeRequestValue",
                  "SELECT :offset",
                  Safe({{"offset", -5}}),
                  "SELECT ?",
                  {0},
                  ""},
        ParseCase{"TextLimitIsReservedAsInteger", "SELECT :limit", Safe({{"limit", "10"}}), "SELECT ?", {10}, ""},
        ParseCase{"ZeroLimitBindsRequestValue", "SELECT :limit", Safe({{"limit", 0}}), "SELECT ?", {0}, ""},
        ParseCase{"MissingLimit", "SELECT :limit", Safe({}), "", {}, "request did not contain param `limit`"},
        ParseCase{"MissingParam",
                  "SELECT * FROM t WHERE id = :id",
                  Safe({{"other", 1}}),
                  "",
                  {},
                  "request did not contain param `id`"},
        ParseCase{"ListExpands",
                  "SELECT * FROM t WHERE id IN(:id)",
                  Safe({{"id", List{1, 2, 3}}}),
                  "SELECT * FROM t WHERE id IN(?, ?, ?)",
                  {1, 2, 3},
                  ""},
        ParseCase{"EmptyListFails", "SELECT * FROM t WHERE id IN(:id)", Safe({{"id", List{}}}), "", {}, kGeneric},
        ParseCase{"ObjectBindsJsonText",
                  "INSERT INTO t (doc) VALUES (:doc)",
                  Safe({{"doc", Map{{"b", List{1, "x"}}, {"a", true}}}}),
                  "INSERT INTO t (doc) VALUES (?)",
                  {"{\"a\":true,\"b\":[1,\"x\"]}"},
                  ""},
        ParseCase{"ListOfObjectsBindsEachAsJsonText",
                  "SELECT :v",
                  Safe({{"v", List{Map{{"a", 1}}, 2}}}),
                  "SELECT ?, ?",
                  {"{\"a\":1}", 2},
                  ""},
        ParseCase{"TimeLiteralIsAMarker",
                  "SELECT * FROM t WHERE at = '12:30'",
                  Safe({}),
                  "",
                  {},
                  "request did not contain param `30`"},
        ParseCase{
            "DoubledColonIsACast", "SELECT :x::int, y::text", Safe({{"x", "1"}}), "SELECT ?::int, y::text", {"1"}, ""},
        ParseCase{"LoneColonsStay", "SELECT a : b, ':' FROM t:", Safe({}), "SELECT a : b, ':' FROM t:", {}, ""},
        ParseCase{"DottedNameFails", "SELECT :a.b", Safe({{"a", 1}}), "", {}, kGeneric},
        ParseCase{"NullAndBytesBindAsTheyAre",
                  "SELECT :n, :b",
                  Safe({{"n", Value()}, {"b", Bytes{"\x01\x02"}}}),
                  "SELECT ?, ?",
                  {Value(), Bytes{"\x01\x02"}},
                  ""},
        ParseCase{"InjectionLookingValueStaysBound",
                  "SELECT * FROM t WHERE name = :name",
                  Safe({{"name", "x' OR '1'='1'; DROP TABLE t; -- :id"}}),
                  "SELECT * FROM t WHERE name = ?",
                  {"x' OR '1'='1'; DROP TABLE t; -- :id"},
                  ""}),
    [](const ::testing::TestParamInfo<ParseCase>& info) {
      std::string name;
      for (char c : info.param.name) {
        // GoogleTest names may hold only letters, digits and underscores, so other characters are
        // dropped; the cast is needed because isalnum is undefined for a negative char.
        if (std::isalnum(static_cast<unsigned char>(c))) name.push_back(c);
      }
      return name;
    });

TEST_F(QueryParserTest, SqlExpressionFromTheFileIsWrittenInPlaceOfItsMarker) {
  interfaces::SafeData safe;
  // The third argument fills both the declared SqlValue and the SQL text of the safe value. That
  // text goes into the query as it stands and takes no placeholder, so 4 is the sole argument.
  safe["cutoff"] = SafeValue("cutoff", Value(), "now() - interval '1 day'");
  safe["id"] = SafeValue("id", 4);
  auto parsed = queryParser().Parse(Context::Background(), "DELETE FROM t WHERE at < :cutoff AND id = :id", safe);
  ASSERT_TRUE(parsed.ok()) << parsed.error().Text();
  EXPECT_EQ(parsed->Query, "DELETE FROM t WHERE at < now() - interval '1 day' AND id = ?");
  EXPECT_EQ(parsed->Params, sql::Args{4});
}

TEST_F(QueryParserTest, BindingFailureLogsTheDetailAndAnswersTheFixedText) {
  auto parsed = queryParser().Parse(Context::Background(), "SELECT :ids", Safe({{"ids", List{}}}));
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().Text(), "an error had occurred - sql");
  EXPECT_NE(logged_.find("SQL error had occurred: empty slice passed to 'in' query"), std::string::npos) << logged_;
}

}  // namespace
}  // namespace quillmar::mysql
