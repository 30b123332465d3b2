/*
 * Runs scripts against real MySQL and PostgreSQL servers and checks how run, runMulti and
 * transaction behave with SQL queries beneath them. A typical test creates a table, registers an
 * insert and a list query on it, writes a script file and compares the run's status and JSON as
 * one string. The row count that often follows goes through the fixture's own pool, apart from the
 * script's connections, so it shows just what was committed. Transactions a script leaves open are
 * caught afterwards by the fixture's TearDown, which looks for connections still in use.
 */
#include <gtest/gtest.h>

#include "js_fixture.h"

namespace quillmar::js::testing_support {
namespace {

class ScriptsTest : public JsFamilyTest {};

TEST_P(ScriptsTest, RunMultiInsertsOnThePoolAndRunReadsThemBack) {
  std::string t = CreateTable("js_multi");
  TableQueries(t);
  // The script text passes through fmt::format, so doubled braces come out as single ones and {0}
  // becomes the table name.
  auto query = Script("multi", fmt::format(R"(
    const outcomes = runMulti([
      {{query: 'insert-{0}', params: {{name: 'a'}}}},
      {{query: 'insert-{0}', params: {{name: 'b'}}}},
      {{query: 'insert-{0}', params: {{}}}},
    ]);
    const rows = run('list-{0}', {{}}).map(r => r.name).sort();
    setResult({{affected: outcomes.map(o => o.Data && o.Data.RowsAffected), failed: outcomes[2].Error, rows}});
  )",
                                                t));
  // A failing item does not throw out of runMulti: its error lands in that item's own outcome, and
  // its entry in the affected list comes out as null.
  EXPECT_EQ(Answer(Run(query)),
            R"(200 {"affected":[1,1,null],"failed":{"message":"required paramms were not provided: name"},"rows":["a","b"]})")
      << "(the third item lacks a required parameter)";
  // The two good inserts stay, since no transaction ties the items together.
  EXPECT_EQ(Count(t), 2);
}

TEST_P(ScriptsTest, TransactionCommitsWhatItsSubQueriesWrote) {
  std::string t = CreateTable("js_tx");
  TableQueries(t);
  // Both lengths are read before the commit: tx.run sees the three uncommitted rows, while plain
  // run goes through the pool and sees none. Reading after the commit would give 3 for both and
  // show no isolation.
  auto query = Script("tx", fmt::format(R"(
    const tx = transaction('main-db');
    try {{
      tx.run('insert-{0}', {{name: 'one'}});
      const both = tx.runMulti([{{query: 'insert-{0}', params: {{name: 'two'}}}},
                                {{query: 'insert-{0}', params: {{name: 'three'}}}}]);
      const inside = tx.run('list-{0}', {{}}).length;
      const outside = run('list-{0}', {{}}).length;
      tx.commit();
      setResult({{errors: both.map(o => o.Error), inside, outside}});
    }} catch (e) {{
      tx.rollback();
      throw {{error: String(e.message || e)}};
    }}
  )",
                                             t));
  EXPECT_EQ(Answer(Run(query)), R"(200 {"errors":[null,null],"inside":3,"outside":0})");
  EXPECT_EQ(Count(t), 3);
}

TEST_P(ScriptsTest, RollbackAndSecondCommitAreReported) {
  std::string t = CreateTable("js_rb");
  TableQueries(t);
  // The spelling is rollBack here and rollback in other scripts, so the transaction object must
  // answer to both; a missing one would throw and change the answer.
  auto query = Script("rb", fmt::format(R"(
    const tx = transaction('main-db');
    tx.run('insert-{0}', {{name: 'gone'}});
    tx.rollBack();
    const again = transaction('main-db');
    again.run('insert-{0}', {{name: 'kept'}});
    again.commit();
    let second = 'no error';
    try {{ again.commit(); }} catch (e) {{ second = e.message; }}
    setResult(second);
  )",
                                             t));
  EXPECT_EQ(Answer(Run(query)), R"(200 "transaction has already been committed or rolled back")");
  // The row 'gone' was rolled back, and the refused second commit leaves 'kept' in place.
  EXPECT_EQ(Count(t), 1);
}

TEST_P(ScriptsTest, TransactionLeftOpenIsRolledBackAndItsConnectionReturned) {
  std::string t = CreateTable("js_open");
  TableQueries(t);
  // One script ends normally and the other by an exception, neither calling commit or rollback, so
  // both ways out of a run must end the transaction.
  auto forgets = Script("forgets", fmt::format("transaction('main-db').run('insert-{0}', {{name: 'x'}}); setResult(1);", t));
  auto throws = Script("throws", fmt::format(R"(
    const tx = transaction('main-db');
    tx.run('insert-{0}', {{name: 'y'}});
    throw {{error: 'stop'}};
  )",
                                             t));
  // Leaving a transaction open is no error for the script: its result is still answered, though
  // its insert is lost.
  EXPECT_EQ(Answer(Run(forgets)), "200 1");
  EXPECT_EQ(Answer(Run(throws)), R"(400 {"error":"stop"})");
  EXPECT_EQ(Count(t), 0);
  // TearDown checks that no connection is still in use.
}

TEST_P(ScriptsTest, TwoTransactionsAreIndependent) {
  std::string t = CreateTable("js_two");
  TableQueries(t);
  // The second transaction reads while the first one's insert is uncommitted and must see no row.
  // Its later rollback must not undo what the first committed, so one row remains.
  auto query = Script("two", fmt::format(R"(
    const first = transaction('main-db');
    const second = transaction('main-db');
    first.run('insert-{0}', {{name: 'first'}});
    const seen = second.run('list-{0}', {{}}).length;
    first.commit();
    second.rollback();
    setResult(seen);
  )",
                                             t));
  EXPECT_EQ(Answer(Run(query)), "200 0");
  EXPECT_EQ(Count(t), 1);
}

TEST_P(ScriptsTest, SubQueryOfAnotherConnectionIsRefusedInsideATransaction) {
  std::string t = CreateTable("js_mismatch");
  // Both connection names lead to the same server address, so the refusal rests on the
  // connection's id and not on where the table lives.
  TableQueries(t, "other-db");
  auto query = Script("mismatch", fmt::format(R"(
    const tx = transaction('main-db');
    try {{ tx.run('insert-{0}', {{name: 'x'}}); }} catch (e) {{ setResult(e); }}
    tx.rollback();
  )",
                                                  t));
  std::string answer = Answer(Run(query));
  EXPECT_NE(answer.find("expected connection `other-db` given `main-db`"), std::string::npos) << answer;
  EXPECT_EQ(Count(t), 0);
}

TEST_P(ScriptsTest, NestedScriptRunsItsItemsOnTheCallersTransaction) {
  std::string t = CreateTable("js_nested");
  TableQueries(t);
  // The inner script opens no transaction itself; its runMulti has to pick up the caller's. The
  // final map turns an outcome into an error message, a row count or 'ok', so the list item
  // reports 2 once both inserts are in.
  Script("inner", fmt::format(R"(
    const outcomes = runMulti([{{query: 'insert-{0}', params: {{name: 'n1'}}}},
                               {{query: 'insert-{0}', params: {{name: 'n2'}}}},
                               {{query: 'list-{0}', params: {{}}}}]);
    setResult(outcomes.map(o => o.Error ? o.Error.message : (Array.isArray(o.Data) ? o.Data.length : 'ok')));
  )",
                              t));
  // The plain run goes through the pool. Its 0 rows, beside the 2 counted by the inner script,
  // show that the inserts were still uncommitted on tx.
  auto outer = Script("outer", fmt::format(R"(
    const tx = transaction('main-db');
    const inner = tx.run('inner', {{}}).GetData();
    const before = run('list-{0}', {{}}).length;
    tx.commit();
    setResult({{inner, before}});
  )",
                                           t));
  EXPECT_EQ(Answer(Run(outer)), R"(200 {"before":0,"inner":["ok","ok",2]})");
  EXPECT_EQ(Count(t), 2);
}

TEST_P(ScriptsTest, StatementResultsShowTheirFieldsToScripts) {
  std::string t = CreateTable("js_fields");
  TableQueries(t);
  auto query = Script("fields", fmt::format(R"(
    const r = run('insert-{0}', {{name: 'x'}});
    setResult([r.RowsAffected, typeof r.LastInsertId]);
  )",
                                            t));
  // On PostgreSQL the result has no LastInsertId member, so typeof yields "undefined" instead of a
  // number.
  EXPECT_EQ(Answer(Run(query)), IsMysql() ? R"(200 [1,"number"])" : R"(200 [1,"undefined"])");
}

TEST_P(ScriptsTest, TransactionOnAFullPoolEndsWithTheRun) {
  // "narrow-db" has one connection: the second transaction waits for the first one's.
  auto query = Script("full", "const first = transaction('narrow-db'); const second = transaction('narrow-db');");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Answer(Run(query, {}, Timeout(800ms))), R"(400 {"Message":"javascript timeout"})");
  // The bound leaves room for a slow machine but stays far below the fixture's default of 30 s, so
  // the 800 ms deadline must have ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // The first transaction was rolled back and its connection returned (TearDown checks).
  auto again = Script("again", "const tx = transaction('narrow-db'); tx.commit(); setResult('ok');");
  // This can succeed only if the pool's single connection came back from the timed-out run.
  EXPECT_EQ(Answer(Run(again)), R"(200 "ok")");
}

// Odd values for SQL sub-queries and transactions end with an answer or a clear
// error, and every connection goes back to its pool (TearDown checks).
TEST_P(ScriptsTest, OddValuesForSqlSubQueries) {
  // The default VARCHAR(100) could not hold the 17 MB value used below.
  std::string t = CreateTable("js_odd", IsMysql() ? "LONGTEXT" : "TEXT");
  TableQueries(t);
  struct Case {
    std::string script;
    std::string answer;
  };
  // MariaDB refuses a statement larger than its packet limit (16 MB by default).
  const std::string huge_answer =
      IsMysql() ? R"(200 {"error":{"message":"an error had occurred - sql"},"multi":"an error had occurred - sql"})"
                : R"(200 {"error":null,"multi":null})";
  int n = 0;
  // The cases share one table, so their order matters: the object case expects to list a single
  // row, which holds because the cases before it insert nothing and the large values come after
  // it.
  for (const Case& c : {
           Case{"transaction()", "400 {}"},
           Case{"try { transaction('nowhere'); } catch (e) { setResult(e.message); }",
                R"(200 "connection `nowhere` was not found")"},
           // A function has no value to store: the statement is refused before it runs.
           Case{fmt::format("setResult(run('insert-{}', {{name: function f() {{}}}}))", t),
                R"(400 {"message":"json: unsupported type: function f"})"},
           Case{fmt::format("run('insert-{}', {{name: {{a: [1, 'x']}}}}); setResult(run('list-{}', {{}}))", t, t),
                R"(200 [{"name":"{\"a\":[1,\"x\"]}"}])"},
           Case{fmt::format(R"(
                  const big = 'z'.repeat(17 * 1024 * 1024);
                  let error = null;
                  try {{ run('insert-{0}', {{name: big}}); }} catch (e) {{ error = e; }}
                  const multi = runMulti([{{query: 'insert-{0}', params: {{name: big}}}}])[0].Error;
                  setResult({{error, multi: multi && multi.message}});
                )",
                            t),
                huge_answer},
           Case{fmt::format(R"(
                  const tx = transaction('main-db');
                  try {{ tx.run('insert-{}', {{}}); }} catch (e) {{ tx.rollback(); throw e; }}
                )",
                            t),
                R"(400 {"message":"required paramms were not provided: name"})"},
       }) {
    // The 17 MB value takes a while under sanitizers; none of these cases is about the deadline.
    EXPECT_EQ(Answer(Run(Script(fmt::format("odd{}", n++), c.script), {}, Timeout(180s))), c.answer) << c.script;
  }
  auto sizes = Run(Script("sizes", fmt::format("setResult(run('list-{}', {{}}).map(r => r.name.length))", t)), {}, Timeout(180s));
  // The object was stored as {"a":[1,"x"]}, 13 characters long. PostgreSQL also kept both large
  // values, 17 * 1024 * 1024 = 17825792 characters each, one from run and one from runMulti; MySQL
  // refused both.
  EXPECT_EQ(Answer(sizes), IsMysql() ? "200 [13]" : "200 [13,17825792,17825792]");
}

INSTANTIATE_TEST_SUITE_P(Drivers, ScriptsTest, ::testing::Values(sql::Driver::MySql, sql::Driver::Postgres),
                         DriverLabel);

}  // namespace
}  // namespace quillmar::js::testing_support
