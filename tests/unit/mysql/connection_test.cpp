// The parts of the SQL family that decide before any statement runs: pool
// opening and caching, the executor choice, name quoting, the error texts and
// the registration of the runners.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "common/log.h"
#include "mysql/connection_cache.h"
#include "mysql/connection_data.h"
#include "mysql/connection_selector.h"
#include "mysql/sql_exec_error.h"
#include "mysql/factory.h"
#include "mysql/formatter.h"
#include "mysql/logic_exec.h"
#include "sql/pool.h"

namespace quillmar::mysql {
namespace {

/// Connections held in memory, as the registry hands them out.
class ConnectionList final : public interfaces::ConnectionListSingleInterface {
 public:
  // A second connection with the same identifier replaces the first.
  void Add(interfaces::ConnectionPtr c) { data_[c->GetId()] = std::move(c); }
  Result<interfaces::ConnectionPtr> GetConnection(const Context&, std::string_view id) const override {
    auto it = data_.find(std::string(id));
    if (it == data_.end()) return errors::New(fmt::format("connection `{}` was not found", id));
    return it->second;
  }

 private:
  std::map<std::string, interfaces::ConnectionPtr> data_;
};

// Type is fixed to "sql", so these pass the type check and tests can vary the driver and the uri.
// The uri is stored in the DNS field.
std::shared_ptr<SqlConnectionData> SqlConnection(std::string id, std::string driver, std::string uri) {
  auto c = std::make_shared<SqlConnectionData>();
  c->Id = std::move(id);
  c->Type = "sql";
  c->Driver = std::move(driver);
  c->DNS = std::move(uri);
  return c;
}

// A connection that is registered but not of the sql type, used to reach the type checks of both
// the pool factory and the formatter manager.
struct OtherConnection final : interfaces::ConnectionInterface {
  std::string id = "api";
  std::string type = "rest";
  const std::string& GetId() const override { return id; }
  const std::string& GetType() const override { return type; }
};

class LogCapture {
 public:
  // The sink holds a pointer to this object, so the destructor has to remove it before the object
  // goes away. Lines are joined without a separator, which is why tests search for substrings
  // instead of comparing whole lines.
  LogCapture() {
    log::SetSink([this](std::string_view line) { text += std::string(line); });
  }
  ~LogCapture() { log::SetSink({}); }
  std::string text;
};

class ConnectionFactoryTest : public ::testing::Test {
 protected:
  // Runs before each test. The factory already exists by then but shares the list, so connections
  // added here are visible to it.
  void SetUp() override {
    list_->Add(SqlConnection("bad-driver", "MySQL", "u:p@tcp(127.0.0.1:1)/db"));
    list_->Add(SqlConnection("bad-uri", "mysql", "u:p@tcp(127.0.0.1:1)/db?nonsense=1"));
    list_->Add(std::make_shared<OtherConnection>());
  }
  // Declared before factory_ because members are initialised in declaration order and the factory
  // takes this pointer.
  std::shared_ptr<ConnectionList> list_ = std::make_shared<ConnectionList>();
  connectionFactory factory_{list_};
};

TEST_F(ConnectionFactoryTest, DriverNamesAreCaseSensitive) {
  LogCapture log;
  auto pool = factory_.GetConnection("bad-driver", Context::Background());
  ASSERT_FALSE(pool.ok());
  // The caller sees the fixed text alone; the driver name and the connection identifier go to the
  // log.
  EXPECT_EQ(pool.error().Text(), "an error had occurred - sql");
  EXPECT_NE(log.text.find("SQL error had occurred: unknown sql driver type `MySQL` in `bad-driver`"), std::string::npos)
      << log.text;
}

TEST_F(ConnectionFactoryTest, UnusableUriIsTheGenericError) {
  LogCapture log;
  // Here the driver name is accepted and the unknown uri parameter makes opening fail, so no
  // server is needed at the address.
  auto pool = factory_.GetConnection("bad-uri", Context::Background());
  ASSERT_FALSE(pool.ok());
  EXPECT_EQ(pool.error().Text(), "an error had occurred - sql");
  EXPECT_NE(log.text.find("SQL error had occurred:"), std::string::npos);
}

TEST_F(ConnectionFactoryTest, ConnectionOfAnotherTypeIsRefused) {
  auto pool = factory_.GetConnection("api", Context::Background());
  ASSERT_FALSE(pool.ok());
  // A wrong type is reported to the caller in detail, unlike the driver and uri failures. The text
  // is compared exactly, including its double space.
  EXPECT_EQ(pool.error().Text(), "connection type `api`  must be sql, curren value rest");
}

TEST_F(ConnectionFactoryTest, RegistryFailureComesBackUnchanged) {
  auto pool = factory_.GetConnection("nowhere", Context::Background());
  ASSERT_FALSE(pool.ok());
  EXPECT_EQ(pool.error().Text(), "connection `nowhere` was not found");
}

/// A parent that fails until told otherwise and counts its calls.
class CountingParent final : public interfaces::SqlConnectionInterface {
 public:
  Result<std::shared_ptr<sql::Pool>> GetConnection(std::string_view id, const Context&) override {
    // Counted before the failure check, so refused calls are included in the totals.
    ++calls[std::string(id)];
    if (fail) return errors::New("an error had occurred - sql");
    // Opening does not contact the server.
    return sql::Pool::Open(sql::Driver::Postgres, "postgres://nobody@127.0.0.1:1/none");
  }
  bool fail = true;
  std::map<std::string, int> calls;
};

TEST(ConnectionCacheTest, KeepsOnlySuccessesOnePoolPerIdentifier) {
  auto parent = std::make_shared<CountingParent>();
  connectionCache cache(parent);
  // The first call fails and must leave nothing behind in the cache. The next one reaches the
  // parent again, which makes two calls for "db", and the third is answered from the cache with
  // the same pool.
  EXPECT_FALSE(cache.GetConnection("db", Context::Background()).ok());
  parent->fail = false;
  auto first = cache.GetConnection("db", Context::Background());
  auto again = cache.GetConnection("db", Context::Background());
  auto other = cache.GetConnection("db2", Context::Background());
  ASSERT_TRUE(first.ok() && again.ok() && other.ok());
  EXPECT_EQ(first->get(), again->get());
  EXPECT_NE(first->get(), other->get());
  EXPECT_EQ(parent->calls["db"], 2);  // the failure was tried again, the success kept
  EXPECT_EQ(parent->calls["db2"], 1);
}

/// A parent whose database never answers: each call lasts until its caller's context ends.
class HangingParent final : public interfaces::SqlConnectionInterface {
 public:
  // Returns the context's own error as soon as it ends, so how long a call lasts shows whose
  // deadline governed it. The minute is just an upper limit, far above the timeouts used below.
  Result<std::shared_ptr<sql::Pool>> GetConnection(std::string_view, const Context& ctx) override {
    ++calls;
    ctx.WaitFor(std::chrono::minutes(1));
    return ctx.Err();
  }
  // Atomic because the opener's thread and the test's thread both increase it.
  std::atomic<int> calls{0};
};

TEST(ConnectionCacheTest, WaitersOfAnOpenerThatGaveUpWaitUntilTheirOwnDeadline) {
  using namespace std::chrono_literals;
  auto parent = std::make_shared<HangingParent>();
  connectionCache cache(parent);
  auto [opener_ctx, stop_opener] = Context::Background().WithTimeout(100ms);
  // The context is copied into the lambda under a new name, since structured bindings cannot be
  // captured by reference before C++20.
  auto opener = std::async(std::launch::async, [&, c = opener_ctx] { return cache.GetConnection("db", c); });
  // Gives the opener time to enter the parent first, so that the second caller finds an opening
  // under way and becomes the waiter.
  std::this_thread::sleep_for(20ms);
  auto start = std::chrono::steady_clock::now();
  // The opener ends at about 100 ms and the waiter, started at about 20 ms, at about 420 ms. Had
  // the waiter been handed the opener's failure, it would have returned after roughly 80 ms, well
  // below the 390 ms required, which itself leaves 10 ms for timer inaccuracy.
  auto [waiter_ctx, stop_waiter] = Context::Background().WithTimeout(400ms);
  auto waited = cache.GetConnection("db", waiter_ctx);
  auto took = std::chrono::steady_clock::now() - start;
  // get() also waits for the opener's thread, so the call count read below is final.
  EXPECT_FALSE(opener.get().ok());
  EXPECT_FALSE(waited.ok());
  // The opener's deadline ended its dial; the waiter dialled again and kept its own.
  EXPECT_GE(took, 390ms);
  EXPECT_EQ(parent->calls.load(), 2);
  stop_opener();
  stop_waiter();
}

/// An executor that only tells which one it is.
class NamedExecutor final : public sql::Executor {
 public:
  // Statements fail here because the tests compare the address of the executor and never run
  // anything on it.
  Result<sql::ResultSet> Query(const Context&, std::string_view, const sql::Args&) override {
    return errors::New("not for statements");
  }
  Result<sql::ExecResult> Exec(const Context&, std::string_view, const sql::Args&) override {
    return errors::New("not for statements");
  }
  sql::Driver GetDriver() const override { return sql::Driver::MySql; }
};

class FakeTransaction final : public interfaces::SqlTransactionInterface {
 public:
  Error Commit() override { return {}; }
  Error Rollback() override { return {}; }
  sql::Executor& GetExecutor() override { return executor; }
  // Held by value, so its address stays valid for as long as the transaction lives and can be
  // compared with the selected executor.
  NamedExecutor executor;
};

TEST(SelectConnectionTest, TransactionOfTheSameConnectionIsUsedUnpooled) {
  auto parent = std::make_shared<CountingParent>();
  SelectConnection selector(parent);
  auto tx = std::make_shared<FakeTransaction>();
  interfaces::RequestParams params;
  params.SqlTxConnection = tx;
  // The identifier has to equal the one passed to Select; it decides between using the transaction
  // and refusing it.
  params.SqlTxConnectionId = "main-db";
  Result<SelectedConnection> on = selector.Select("main-db", params, Context::Background(), "orders");
  ASSERT_TRUE(on.ok()) << on.error().Text();
  // Not pooled, because the executor belongs to the transaction. The parent is never asked for a
  // pool, as the empty call list shows.
  EXPECT_FALSE(on->Pooled);
  EXPECT_EQ(on->Executor.get(), &tx->executor);
  EXPECT_TRUE(parent->calls.empty());
}

TEST(SelectConnectionTest, TransactionOfAnotherConnectionFailsWithoutTouchingAPool) {
  auto parent = std::make_shared<CountingParent>();
  SelectConnection selector(parent);
  interfaces::RequestParams params;
  params.SqlTxConnection = std::make_shared<FakeTransaction>();
  params.SqlTxConnectionId = "other-db";
  Result<SelectedConnection> on = selector.Select("main-db", params, Context::Background(), "orders-select");
  ASSERT_FALSE(on.ok());
  // The last argument of Select appears in the message as the query name. DatabaseErr then puts
  // the whole message in backticks without escaping those already inside, hence the doubled
  // backticks at the end.
  EXPECT_EQ(on.error().Text(), "expected connection `main-db` given `other-db` query: `orders-select`");
  EXPECT_EQ(DatabaseErr(on.error()).Text(),
            "database err `expected connection `main-db` given `other-db` query: `orders-select``");
  EXPECT_TRUE(parent->calls.empty());
}

TEST(SelectConnectionTest, WithoutTransactionThePoolIsUsed) {
  auto parent = std::make_shared<CountingParent>();
  SelectConnection selector(parent);
  interfaces::RequestParams params;
  Result<SelectedConnection> failed = selector.Select("main-db", params, Context::Background(), "q");
  // Without a transaction the parent's error is passed on unchanged. The same selector succeeds
  // once the parent does, so it does not hold on to the failure.
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Text(), "an error had occurred - sql");
  parent->fail = false;
  Result<SelectedConnection> on = selector.Select("main-db", params, Context::Background(), "q");
  ASSERT_TRUE(on.ok());
  EXPECT_TRUE(on->Pooled);
  EXPECT_NE(on->Executor, nullptr);
}

TEST(FormatterTest, QuotesNamesPerDriver) {
  EXPECT_EQ(sqlDriverFormatterMysql().ColumnNameEscape("users"), "`users`");
  EXPECT_EQ(sqlDriverFormatterPostgres().ColumnNameEscape("users"), "\"users\"");
  // A quote inside a name is doubled so that it cannot end the quoted name early: we"ird becomes
  // "we""ird".
  EXPECT_EQ(sqlDriverFormatterPostgres().ColumnNameEscape("we\"ird"), "\"we\"\"ird\"");
}

TEST(FormatterTest, ManagerFindsTheDriversFormatter) {
  auto list = std::make_shared<ConnectionList>();
  // The uri is empty because choosing a formatter reads the type and driver and opens no pool.
  list->Add(SqlConnection("my", "mysql", ""));
  list->Add(SqlConnection("pg", "postgres", ""));
  list->Add(SqlConnection("ora", "oracle", ""));
  list->Add(std::make_shared<OtherConnection>());
  sqlDriverFormatterManager manager(sqlDriverFormatterManager::DefaultFormatters(), list);
  auto my = manager.Get(Context::Background(), "my");
  auto pg = manager.Get(Context::Background(), "pg");
  ASSERT_TRUE(my.ok() && pg.ok());
  EXPECT_EQ((*my)->ColumnNameEscape("t"), "`t`");
  EXPECT_EQ((*pg)->ColumnNameEscape("t"), "\"t\"");
  // The three failures come from different steps: "ora" has the sql type but a driver without a
  // formatter, "api" is stopped by its type, and "none" is missing from the list.
  EXPECT_EQ(manager.Get(Context::Background(), "ora").error().Text(), "formatter for driver `oracle` was not found");
  EXPECT_EQ(manager.Get(Context::Background(), "api").error().Text(), "wrong type `rest`");
  EXPECT_EQ(manager.Get(Context::Background(), "none").error().Text(), "connection `none` was not found");
}

TEST(SqlErrorTest, LogsTheDetailOnceAndAnswersTheFixedText) {
  LogCapture log;
  // An empty error stays empty, so the function can be applied to any result without checking
  // first.
  EXPECT_FALSE(ParseSqlError(Context::Background(), Error()));
  Error inner = errors::New("ERROR: relation \"x\" does not exist");
  Error generic = ParseSqlError(Context::Background(), errors::Make<SqlExecError>(inner, "SELECT * FROM x"));
  EXPECT_EQ(generic.Text(), "an error had occurred - sql");
  // The generic text covers the detail without losing it: the database error and the statement can
  // both still be found along the chain.
  EXPECT_TRUE(errors::Is(generic, inner));
  ASSERT_NE(errors::As<SqlExecError>(generic), nullptr);
  EXPECT_EQ(errors::As<SqlExecError>(generic)->Sql, "SELECT * FROM x");
  // Passing it on again adds no second line.
  EXPECT_EQ(ParseSqlError(Context::Background(), generic).Text(), "an error had occurred - sql");
  // Equal first and last positions mean the text occurs once. The next check rules out the case
  // where both are npos.
  EXPECT_EQ(log.text.find("SQL error had occurred"), log.text.rfind("SQL error had occurred"));
  EXPECT_NE(log.text.find("SQL error had occurred: ERROR: relation \"x\" does not exist"), std::string::npos);
}

TEST(SqlExecResultTest, OmitsAbsentFields) {
  SqlExecResult plain;
  plain.RowsAffected = 2;
  // Only the field that was set is written. This goes through a native value holding the struct,
  // while the second half calls Export directly.
  EXPECT_EQ(json::ToString(Value(NativePtr(std::make_shared<SqlExecResult>(plain)))), "{\"rowsAffected\":2}");
  SqlExecResult full;
  full.LastInsertId = 7;
  full.RowsAffected = 1;
  // An empty map counts as present and is written as {}, so leaving Data unset is different from
  // setting it to something empty.
  full.Data = Map();
  EXPECT_EQ(json::ToString(full.Export()), "{\"lastInsertId\":7,\"rowsAffected\":1,\"data\":{}}");
}

class RecordingRegistry final : public interfaces::QueryRunnerInterfaceSetter {
 public:
  void AddQueryRunner(std::string type, interfaces::QueryRunnerPtr runner) override {
    // A fatal assertion returns from the function, which must therefore be void; a null runner is
    // not recorded, so the list compared later would be short as well.
    ASSERT_NE(runner, nullptr);
    types.push_back(std::move(type));
  }
  std::vector<std::string> types;
};

TEST(FactoryTest, RegistersTheSixRunnersInOrderAndSharesItsPieces) {
  RecordingRegistry registry;
  // Both trailing arguments are null, so registering the runners and building the shared pieces
  // must work without them.
  interfaces::SqlDependencies deps = Factory(registry, std::make_shared<ConnectionList>(), nullptr, nullptr);
  // Comparing whole vectors fixes the order as well as the names, and also catches a runner that
  // is registered twice.
  EXPECT_EQ(registry.types, (std::vector<std::string>{"sql-select-paginated", "sql-select", "sql-insert", "sql-exec",
                                                      "sql-update", "sql-delete"}));
  EXPECT_TRUE(deps.Connection && deps.DataFetcher && deps.DataCounter && deps.SqlDataExec && deps.SelectConnection);
}

}  // namespace
}  // namespace quillmar::mysql
