/*
 * Runs builder scripts through the dispatcher and checks which statements and parameters they lead
 * to. A builder script does not query anything itself: it names texts and parameters through
 * setters, and the runner hands these to a fetcher, a counter or an exec object. Here those three
 * are fakes that write what they receive into one shared record and answer with fixed data, so
 * expected results can be worked out by hand.
 */
#include <gtest/gtest.h>

#include "js/runner_sql_builder.h"
#include "mysql/connection_selector.h"
#include "runner_fixture.h"
#include "sql/pool.h"
#include "support/script_host.h"

namespace quillmar::js {
namespace {

using testing_support::LogCapture;

// A pool that is never contacted: the fakes below do not run statements.
class IdlePools final : public interfaces::SqlConnectionInterface {
 public:
  Result<std::shared_ptr<sql::Pool>> GetConnection(std::string_view, const Context&) override {
    // The fakes take an executor by reference, so a pool object has to exist even though no
    // statement runs on it.
    return sql::Pool::Open(sql::Driver::Postgres, "postgres://nobody@127.0.0.1:1/none");
  }
};

// Filled by the fakes during a run. A text that stays empty shows that its fake was not reached.
struct Recorded {
  std::string query;
  std::string count;
  std::string exec;
  Map params;
};

class FakeFetcher final : public interfaces::SqlDataFetcherInterface {
 public:
  explicit FakeFetcher(Recorded* seen, bool crash = false) : seen_(seen), crash_(crash) {}
  Result<List> Execute(const Context&, sql::Executor&, const interfaces::SqlSelectQueryInterface& query,
                       const interfaces::SafeData& safe) const override {
    // Thrown before anything is recorded, to stand for a C++ exception that escapes from a task.
    if (crash_) throw std::runtime_error("fetch exploded");
    seen_->query = query.GetQuery();
    for (const auto& [name, value] : safe) {
      // Parameters set by the script arrive marked as required, whatever the record declared.
      EXPECT_TRUE(value->GetParam()->IsRequired());
      seen_->params.Set(name, value->GetData());
    }
    return List{Value(Map{{"id", Value(1)}})};
  }

 private:
  Recorded* seen_;
  bool crash_;
};

class FakeCounter final : public interfaces::SqlDataCounterInterface {
 public:
  explicit FakeCounter(Recorded* seen) : seen_(seen) {}
  Result<interfaces::MysqlSelectCounterData> Execute(const Context&, sql::Executor&, const interfaces::SelectPaginatedInterface& q,
                                                const interfaces::SafeData&) const override {
    seen_->count = q.GetCountQuery();
    interfaces::MysqlSelectCounterData data;
    // A fixed total that the page arithmetic in the tests builds on.
    data.Count = 21;
    return data;
  }

 private:
  Recorded* seen_;
};

class FakeExec final : public interfaces::SqlDataExecInterface {
 public:
  explicit FakeExec(Recorded* seen) : seen_(seen) {}
  Result<interfaces::SqlExecResult> Execute(const Context&, sql::Executor&, std::string_view text,
                                       const interfaces::SafeData&) const override {
    // Copied into a string, because the view need not outlive the call.
    seen_->exec = std::string(text);
    interfaces::SqlExecResult r;
    r.RowsAffected = 2;
    return r;
  }

 private:
  Recorded* seen_;
};

class BuilderUnitTest : public testing_support::RunnerHarness {
 protected:
  // Stores the script as b.js, registers a runner wired to the fakes under "sql-builder", and
  // decodes a query record that points at the script. `params` is spliced into the record as raw
  // JSON, so it must be a complete array.
  interfaces::QueryPtr BuilderQuery(const std::string& text, const std::string& params = "[]", bool crash = false) {
    scripts_->Set("b.js", text);
    auto pools = std::make_shared<IdlePools>();
    auto builder = std::make_shared<runnerSqlBuilder>(
        test_support::ScriptHost(), scripts_, std::make_shared<FakeFetcher>(&seen_, crash),
        std::make_shared<FakeCounter>(&seen_), std::make_shared<FakeExec>(&seen_),
        std::make_shared<mysql::SelectConnection>(pools), users_, config_, nullptr, nullptr);
    dispatcher_->AddQueryRunner("sql-builder", builder);
    auto query = std::make_shared<JavascriptQueryBuilder>();
    Error err = query->DecodeJson(
        *json::Parse(R"({"id": "b", "file": "b.js", "connection": "main-db", "params": )" + params + "}"));
    EXPECT_FALSE(err) << err.Text();
    return query;
  }

  // The fakes hold a pointer to this member, so it can be read once Run has returned.
  Recorded seen_;
};

TEST_F(BuilderUnitTest, LastTextsAndParametersCount) {
  auto query = BuilderQuery(R"(
    setQuery('first'); setQuery('SELECT :id');
    setParams({id: request.params.id, limit: 10, page: 2});
    setCountQuery('COUNT');
  )",
                            R"([{"name": "id"}, {"name": "page"}, {"name": "limit"}])");
  // The request's limit of 5 splits 21 rows into 5 pages, the last with one row. The builder's
  // limit of 10 would give 3 pages, so the two sources cannot be confused.
  auto r = Run(query, Map{{"id", Value(7)}, {"page", Value(3)}, {"limit", Value(5)}});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(seen_.query, "SELECT :id");
  EXPECT_EQ(seen_.count, "COUNT");
  EXPECT_EQ(json::ToString(Value(seen_.params)), R"({"id":7,"limit":10,"page":2})");
  // Pages follow the request's own page and limit, not the builder's.
  EXPECT_EQ(json::ToString(*r), R"({"results":[{"id":1}],"count":21,"pages":5,"page":3})");
}

TEST_F(BuilderUnitTest, StatementWinsOverSelect) {
  // Both setter names must behave alike: once a statement is set, the select and its count are
  // left out of the result.
  for (const char* setter : {"setQueryExec", "setExecQuery"}) {
    auto query = BuilderQuery(std::string("setQuery('SELECT 1'); setCountQuery('C'); ") + setter + "('UPDATE x')");
    // Cleared so that the second round cannot pass on what the first one recorded.
    seen_ = {};
    auto r = Run(query);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(json::ToString(*r), R"({"rowsAffected":2})");
    EXPECT_EQ(seen_.exec, "UPDATE x");
    EXPECT_TRUE(seen_.query.empty());
  }
}

TEST_F(BuilderUnitTest, BuilderScriptsHaveNoScriptQueryFunctions) {
  // `typeof` on an undeclared name yields "undefined" instead of throwing, so the script can probe
  // for functions. The findings leave through setParams, and setQuery is needed so that the
  // fetcher runs and records them.
  auto query = BuilderQuery(R"(
    setParams({kinds: [typeof run, typeof runMulti, typeof transaction, typeof setResult, typeof console.log,
                       typeof uuid, typeof request.params]});
    setQuery('x');
  )");
  ASSERT_TRUE(Run(query).ok());
  EXPECT_EQ(json::ToString(*seen_.params.Find("kinds")),
            R"(["undefined","undefined","undefined","undefined","function","function","object"])");
}

TEST_F(BuilderUnitTest, CrashInsideATaskIsLoggedAndYieldsNothing) {
  LogCapture log;
  auto query = BuilderQuery("setQuery('SELECT 1')", "[]", true);
  // The exception must not reach the caller: the run counts as successful with a null result, and
  // the log is the place where the cause appears.
  auto r = Run(query);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_TRUE(r->IsNull());
  EXPECT_NE(log.Text().find("panic fetch exploded"), std::string::npos) << log.Text();
}

TEST_F(BuilderUnitTest, WrongRecordIsRefused) {
  // Called for its side effect of registering the "sql-builder" runner; the returned query is
  // dropped.
  BuilderQuery("");
  auto other = Script("plain", "");
  // The fake record claims the type "sql-builder", so the dispatcher picks the builder runner,
  // which then has to notice that the object is of another class. The message carries the record's
  // id, `x`.
  auto r = dispatcher_->Run(Context::Background(),
                            std::make_shared<testing_support::FakeQuery>("x", "sql-builder", std::vector<std::string>{}),
                            *params_factory_->NewQueryFromData(Context::Background(), other, {}).value());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "invalid query type, should be sql-builder, is: `x`");
}

}  // namespace
}  // namespace quillmar::js
