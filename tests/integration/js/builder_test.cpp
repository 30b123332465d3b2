/*
 * Runs small builder scripts against real MySQL and Postgres databases and compares the rendered
 * answers. A test usually fills a table of its own, registers a script that sets a query, a count
 * query or an exec query, runs it and checks status and JSON together. Other tests cover
 * parameters, failures, timeouts, transactions and concurrency. Each test runs once per driver, so
 * the SQL or the expected text branches where the two differ.
 */
#include <gtest/gtest.h>

#include "js_fixture.h"

namespace quillmar::js::testing_support {
namespace {

class BuilderTest : public JsFamilyTest {
 protected:
  /// A table with `n` rows named n1..nn.
  std::string Filled(int n) {
    // Rows go in one at a time, so ordering by id gives n1, n2 and so on. The statement has a ?
    // marker and passes through Rebind because it must work on both drivers.
    std::string t = CreateTable("js_builder");
    for (int i = 1; i <= n; ++i) {
      auto r = own_->Exec(Timeout(30s), own_->Rebind(fmt::format("INSERT INTO {} (name) VALUES (?)", t)),
                          {Value(fmt::format("n{}", i))});
      EXPECT_TRUE(r.ok()) << r.error().Text();
    }
    return t;
  }
};

TEST_P(BuilderTest, AnswerShapeFollowsWhatTheScriptSet) {
  std::string t = Filled(3);
  struct Case {
    const char* name;
    std::string script;
    std::string answer;
  };
  // Only MySQL reports an insert id. It is 4 because the table already holds three rows.
  const std::string exec_answer = IsMysql() ? R"(200 {"lastInsertId":4,"rowsAffected":1})" : R"(200 {"rowsAffected":1})";
  // The exec case must stay last: its insert adds a fourth row, while the cases before it expect
  // three. It also sets a plain query, and the answer shows that the exec query wins.
  for (const Case& c : {
           Case{"rows", fmt::format("setQuery('SELECT name FROM {} ORDER BY id')", t),
                R"(200 [{"name":"n1"},{"name":"n2"},{"name":"n3"}])"},
           Case{"paginated",
                fmt::format("setQuery('SELECT name FROM {0} ORDER BY id'); setCountQuery('SELECT COUNT(*) FROM {0}')", t),
                R"(200 {"results":[{"name":"n1"},{"name":"n2"},{"name":"n3"}],"count":3,"pages":1,"page":0})"},
           Case{"countOnly", fmt::format("setCountQuery('SELECT COUNT(*) FROM {}')", t),
                R"(200 {"results":null,"count":3,"pages":1,"page":0})"},
           Case{"nothing", "", "200 null"},
           Case{"exec", fmt::format("setQuery('SELECT 1'); setExecQuery(\"INSERT INTO {} (name) VALUES ('x')\")", t),
                exec_answer},
       }) {
    auto query = Builder(std::string("b-") + c.name, c.script);
    EXPECT_EQ(Answer(Run(query)), c.answer) << c.name;
  }
}

TEST_P(BuilderTest, PagesComeFromTheBuilderParametersAndTheRequest) {
  std::string t = Filled(25);
  // Doubled braces are fmt's escape for literal ones; {0} is the table name. The script copies
  // page and limit from the request itself and never sets an offset.
  auto query = Builder("paged", fmt::format(R"(
    setParams({{page: request.params.page, limit: request.params.limit}});
    setQuery('SELECT name FROM {0} ORDER BY id LIMIT :limit OFFSET :offset');
    setCountQuery('SELECT COUNT(*) FROM {0}');
  )",
                                            t),
                        R"([{"name": "page"}, {"name": "limit"}])");
  // Page 2 with limit 10 skips (2 - 1) * 10 = 10 rows and returns n11 to n20. 25 rows at 10 per
  // page make 3 pages.
  std::string answer = Answer(Run(query, Map{{"page", Value(2)}, {"limit", Value(10)}}));
  EXPECT_EQ(answer, R"(200 {"results":[{"name":"n11"},{"name":"n12"},{"name":"n13"},{"name":"n14"},{"name":"n15"},)"
                    R"({"name":"n16"},{"name":"n17"},{"name":"n18"},{"name":"n19"},{"name":"n20"}],"count":25,"pages":3,"page":2})");
}

TEST_P(BuilderTest, OnlyBuilderParametersAreBound) {
  std::string t = Filled(1);
  // The request does carry a name, but the script never hands it to setParams, so the marker :name
  // stays without a value.
  auto query = Builder("missing", fmt::format("setQuery('SELECT name FROM {} WHERE name = :name')", t),
                       R"([{"name": "name"}])");
  auto r = Run(query, Map{{"name", Value("n1")}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "request did not contain param `name`");
}

// The string in the second call is logged and ignored, so the name n2 from the first call still
// selects the row.
TEST_P(BuilderTest, SetParamsWithANonObjectKeepsTheEarlierOnes) {
  std::string t = Filled(2);
  LogCapture log;
  auto query = Builder("bad-params", fmt::format(R"(
    setParams({{name: 'n2'}});
    setParams('oops');
    setQuery('SELECT name FROM {} WHERE name = :name');
  )",
                                                 t));
  EXPECT_EQ(Answer(Run(query)), R"(200 [{"name":"n2"}])");
  EXPECT_NE(log.Text().find("invalid data provided to `builder.setParams`"), std::string::npos);
}

TEST_P(BuilderTest, ThrownValuesAndTimeouts) {
  auto throws = Builder("throws", "throw {error: 'x'}");
  // A thrown object becomes the body of a 400 answer.
  EXPECT_EQ(Answer(Run(throws)), R"(400 {"error":"x"})");
  auto endless = Builder("endless", "while (true) {}");
  // The script never ends by itself, so the 400 ms context has to interrupt it. Nothing was thrown
  // by the script, and the body is null.
  EXPECT_EQ(Answer(Run(endless, {}, Timeout(400ms))), "400 null");
}

TEST_P(BuilderTest, FailuresOfTheBuiltSql) {
  std::string t = Filled(1);
  struct Case {
    const char* name;
    std::string script;
    std::string connection;
    std::string answer;
  };
  // A marker without a value is reported differently by query kind: the count query gives the
  // general sql error, the exec query names the parameter.
  for (const Case& c : {
           // The chooser's own error: the detail is logged.
           Case{"noConnection", "setQuery('SELECT 1')", "nowhere", "error: an error had occurred - sql"},
           Case{"badSql", "setQuery('SELECT * FROM no_such_table_here')", "main-db",
                "error: an error had occurred - sql"},
           Case{"countMarker", fmt::format("setQuery('SELECT name FROM {0}'); setCountQuery('SELECT COUNT(*) FROM {0} "
                                           "WHERE name = :name')",
                                           t),
                "main-db", "error: an error had occurred - sql"},
           Case{"execMarker", fmt::format("setExecQuery('DELETE FROM {} WHERE name = :name')", t), "main-db",
                "error: request did not contain param `name`"},
           Case{"notText", "setQuery(5)", "main-db", "error: an error had occurred - sql"},
       }) {
    auto query = Builder(std::string("fail-") + c.name, c.script, "[]", c.connection);
    EXPECT_EQ(Answer(Run(query)), c.answer) << c.name;
  }
  // The row is still there, so the DELETE with the unbound marker did not remove anything.
  EXPECT_EQ(Count(t), 1);
}

TEST_P(BuilderTest, RunsOnTheCallersTransaction) {
  std::string t = Filled(0);
  TableQueries(t);
  Builder("in-tx", fmt::format("setQuery('SELECT name FROM {0} ORDER BY id'); setCountQuery('SELECT COUNT(*) FROM {0}')", t));
  // The same builder query runs twice before the rollback: through the transaction, where it sees
  // the uncommitted row, and outside it, where it must not. That gives 1, 1 and 0.
  auto script = Script("caller", fmt::format(R"(
    const tx = transaction('main-db');
    tx.run('insert-{0}', {{name: 'uncommitted'}});
    const inside = tx.run('in-tx', {{}});
    const outside = run('in-tx', {{}});
    tx.rollback();
    setResult([inside.Count, inside.Results.length, outside.Count]);
  )",
                                             t));
  EXPECT_EQ(Answer(Run(script)), "200 [1,1,0]");
  // The rollback has removed the inserted row, so the builder did not commit the caller's
  // transaction.
  EXPECT_EQ(Count(t), 0);
}

TEST_P(BuilderTest, FetchAndCountRunConcurrentlyOnThePool) {
  // Both statements sleep 0.4 s. SLEEP returns 0 in MySQL, so adding 1 gives a count of 1;
  // pg_sleep returns no usable number, so Postgres selects a constant 1 from it.
  auto query = Builder("sleepy", IsMysql() ? "setQuery('SELECT SLEEP(0.4) AS s'); setCountQuery('SELECT SLEEP(0.4) + 1')"
                                           : "setQuery('SELECT pg_sleep(0.4) AS s'); setCountQuery('SELECT 1 FROM pg_sleep(0.4)')");
  auto start = std::chrono::steady_clock::now();
  auto r = Run(query);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // One after the other they would need at least 800 ms, so staying under 750 ms requires an
  // overlap.
  EXPECT_LT(took, 750ms);
}

INSTANTIATE_TEST_SUITE_P(Drivers, BuilderTest, ::testing::Values(sql::Driver::MySql, sql::Driver::Postgres),
                         DriverLabel);

}  // namespace
}  // namespace quillmar::js::testing_support
