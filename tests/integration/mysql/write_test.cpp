// sql-insert, sql-update, sql-delete and sql-exec end to end on both databases.
#include "family_fixture.h"

namespace quillmar::mysql {
namespace {

using namespace std::chrono_literals;
using testing_support::ContextUserFetcher;
using testing_support::DriverLabel;
using testing_support::FamilyTest;
using testing_support::LogCapture;
using testing_support::OverrideValue;

class WriteTest : public FamilyTest {
 protected:
  /// The notes table: id, title, public_id, status with a default, created_at.
  std::string Notes() {
    return CreateTable("notes", AutoId() +
                                    ", title VARCHAR(200) NOT NULL, public_id VARCHAR(200), "
                                    "status VARCHAR(20) DEFAULT 'draft', created_at TIMESTAMP NULL");
  }

  std::shared_ptr<const QueryMysqlInsert> NotesInsert(const std::string& table, const std::string& select_after = "") {
    Map file{{"id", "notes-insert"},
             {"type", "sql-insert"},
             {"connection", "main-db"},
             {"table", table},
             {"params", List{Map{{"columnName", "created_at"}, {"name", "createdAt"}, {"sqlValue", "now()"}},
                             Map{{"columnName", "title"}, {"name", "title"}, {"required", true}},
                             Map{{"columnName", "public_id"}, {"name", "publicId"}},
                             Map{{"columnName", "status"}, {"name", "status"}}}}};
    if (!select_after.empty()) file.Set("selectAfterInsert", select_after);
    return Query<QueryMysqlInsert>(json::ToString(Value(file)));
  }

  std::string Quote(const std::string& name) const { return IsMysql() ? "`" + name + "`" : "\"" + name + "\""; }

  std::vector<std::vector<std::string>> Rows(const std::string& statement) {
    std::vector<std::vector<std::string>> out;
    for (const auto& row : Select(statement).rows) {
      std::vector<std::string> cells;
      for (const auto& cell : row) cells.push_back(cell.null ? "NULL" : cell.data);
      out.push_back(cells);
    }
    return out;
  }
};

TEST_P(WriteTest, InsertWritesTheDeclaredColumnsAndReportsTheResult) {
  std::string table = Notes();
  auto r = Run(NotesInsert(table), Map{{"title", "First"}, {"publicId", "p-1"}});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  const SqlExecResult* result = ExecResult(r);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->RowsAffected, 1);
  if (IsMysql()) {
    EXPECT_EQ(json::ToString(*r), R"({"lastInsertId":1,"rowsAffected":1})");
  } else {
    // PostgreSQL has no generated identifier to report: the field is absent.
    EXPECT_EQ(json::ToString(*r), R"({"rowsAffected":1})");
  }
  // Columns in one order with their values; the SQL expression written, the rest bound.
  EXPECT_TRUE(debugger_->Saw(fmt::format("INSERT INTO {} ({},{},{}) VALUES(now(),?,?)", Quote(table),
                                         Quote("created_at"), Quote("public_id"), Quote("title"))));
  // The optional status was not sent: the column default applies.
  EXPECT_EQ(Rows(fmt::format("SELECT title, public_id, status, created_at IS NOT NULL FROM {}", table)),
            (std::vector<std::vector<std::string>>{{"First", "p-1", "draft", IsMysql() ? "1" : "t"}}));

  auto missing = Run(NotesInsert(table), Map{{"publicId", "p-2"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(Count(table), 1);
}

TEST_P(WriteTest, SelectAfterInsertAnswersTheNewRow) {
  std::string table = Notes();
  auto r = Run(NotesInsert(table, fmt::format("SELECT id, title FROM {} WHERE id = :lastInsertId", table)),
               Map{{"title", "Second"}});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  if (IsMysql()) {
    EXPECT_EQ(json::ToString(*r), R"({"lastInsertId":1,"rowsAffected":1,"data":{"id":1,"title":"Second"}})");
  } else {
    // Without an identifier the select finds nothing, and says so with {}.
    EXPECT_EQ(json::ToString(*r), R"({"rowsAffected":1,"data":{}})");
  }

  LogCapture log;
  auto many = Run(NotesInsert(table, fmt::format("SELECT title FROM {} ORDER BY id", table)), Map{{"title", "Third"}});
  ASSERT_TRUE(many.ok()) << many.error().Text();
  EXPECT_EQ(MemberJson(many, "data"), R"({"title":"Second"})");
  EXPECT_NE(log.Text().find("selectAfterInsert in query `notes-insert` returned 2 should be only one, returning only "
                            "first one"),
            std::string::npos)
      << log.Text();

  auto broken = Run(NotesInsert(table, "SELECT * FROM no_such_table_y"), Map{{"title", "Fourth"}});
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().Text(), "an error had occurred - sql");
  EXPECT_EQ(Count(table), 3);  // the insert itself stays written
}

TEST_P(WriteTest, InsertWithNoValuesWritesARowOfDefaults) {
  std::string table = CreateTable("defaults", AutoId() + ", status VARCHAR(20) DEFAULT 'draft', note VARCHAR(20)");
  auto insert = Query<QueryMysqlInsert>(json::ToString(Value(
      Map{{"id", "defaults-insert"},
          {"type", "sql-insert"},
          {"connection", "main-db"},
          {"table", table},
          {"params",
           List{Map{{"columnName", "status"}, {"name", "status"}}, Map{{"columnName", "note"}, {"name", "note"}}}},
          {"selectAfterInsert", fmt::format("SELECT id, status, note FROM {} ORDER BY id DESC LIMIT 1", table)}})));
  for (int64_t id : {1, 2}) {
    auto r = Run(insert, Map{});
    ASSERT_TRUE(r.ok()) << r.error().Text();
    std::string data = fmt::format(R"("data":{{"id":{},"note":null,"status":"draft"}})", id);
    EXPECT_EQ(json::ToString(*r), IsMysql() ? fmt::format(R"({{"lastInsertId":{},"rowsAffected":1,{}}})", id, data)
                                            : fmt::format(R"({{"rowsAffected":1,{}}})", data));
  }
  EXPECT_TRUE(debugger_->Saw(IsMysql() ? fmt::format("INSERT INTO {} () VALUES()", Quote(table))
                                       : fmt::format("INSERT INTO {} DEFAULT VALUES", Quote(table))));
  EXPECT_EQ(Rows(fmt::format("SELECT id, status, note FROM {} ORDER BY id", table)),
            (std::vector<std::vector<std::string>>{{"1", "draft", "NULL"}, {"2", "draft", "NULL"}}));
}

TEST_P(WriteTest, InjectionLookingValuesAreStoredVerbatim) {
  std::string table = Notes();
  const std::vector<std::string> payloads = {
      "x'); DROP TABLE " + table + "; --",
      "\\'; DELETE FROM " + table + " WHERE '1'='1",
      "` , `status`) VALUES ('a', 'b'); --",
      "\" OR \"\"=\"",
      ":title ? $1 :: %s {}",
  };
  auto insert = NotesInsert(table);
  for (const auto& payload : payloads) {
    // A script's values reach the statement unsanitised: the hardest case.
    Map data{{"title", Value(NativePtr(std::make_shared<OverrideValue>("title", payload)))},
             {"publicId", Value(NativePtr(std::make_shared<OverrideValue>("publicId", payload)))}};
    auto r = Run(insert, data);
    ASSERT_TRUE(r.ok()) << payload << ": " << r.error().Text();
  }
  // A request's own text is sanitised first and then bound the same way.
  auto plain = Run(insert, Map{{"title", "O'Reilly; DROP TABLE x"}});
  ASSERT_TRUE(plain.ok()) << plain.error().Text();

  auto rows = Rows(fmt::format("SELECT title, public_id FROM {} ORDER BY id", table));
  ASSERT_EQ(rows.size(), payloads.size() + 1);
  for (size_t i = 0; i < payloads.size(); ++i) {
    EXPECT_EQ(rows[i][0], payloads[i]);
    EXPECT_EQ(rows[i][1], payloads[i]);
  }
  EXPECT_EQ(rows.back()[0], "O&#39;Reilly; DROP TABLE x");

  // The same values as conditions find exactly their rows.
  auto find = Query<QueryMysqlSelect>(fmt::format(
      R"({{"id": "find", "type": "sql-select", "connection": "main-db",
          "query": "SELECT COUNT(*) AS n FROM {} WHERE title = :title", "resultType": "single",
          "params": [{{"name": "title"}}]}})",
      table));
  for (const auto& payload : payloads) {
    auto r = Run(find, Map{{"title", Value(NativePtr(std::make_shared<OverrideValue>("title", payload)))}});
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(json::ToString(*r), R"({"n":1})") << payload;
  }
}

TEST_P(WriteTest, UpdateAssignsNonNullValuesUnderItsCondition) {
  std::string table = Notes();
  Exec(fmt::format("INSERT INTO {} (title, status) VALUES ('a', 's'), ('b', 's')", table));
  auto update = Query<QueryMysqlUpdate>(fmt::format(R"J({{"id": "notes-update", "type": "sql-update",
      "connection": "main-db", "table": "{}", "whereCondition": "id = :id",
      "params": [{{"name": "id"}}, {{"name": "title", "column": "title"}}, {{"name": "status", "column": "status"}},
                 {{"name": "touched", "column": "created_at", "sqlValue": "now()"}}]}})J",
                                                    table));
  auto r = Run(update, Map{{"id", 2}, {"title", "B!"}, {"status", Value()}});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(json::ToString(*r), R"({"rowsAffected":1})");
  EXPECT_EQ(
      Rows(fmt::format("SELECT title, status, created_at IS NULL FROM {} ORDER BY id", table)),
      (std::vector<std::vector<std::string>>{{"a", "s", IsMysql() ? "1" : "t"}, {"B!", "s", IsMysql() ? "0" : "f"}}));
  EXPECT_TRUE(debugger_->Saw(
      fmt::format("UPDATE {} SET {} = ?,{} = now() WHERE id = ?", Quote(table), Quote("title"), Quote("created_at"))));

  // Nothing but the key and a null: an empty SET is refused by the database.
  auto only_key = Query<QueryMysqlUpdate>(fmt::format(R"({{"id": "u2", "type": "sql-update", "connection": "main-db",
      "table": "{}", "whereCondition": "id = :id",
      "params": [{{"name": "id"}}, {{"name": "title", "column": "title"}}]}})",
                                                      table));
  auto nothing = Run(only_key, Map{{"id", 1}, {"title", Value()}});
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error().Text(), "an error had occurred - sql");

  // An empty condition changes nothing.
  auto no_where = Query<QueryMysqlUpdate>(fmt::format(R"({{"id": "u3", "type": "sql-update", "connection": "main-db",
      "table": "{}", "whereCondition": "", "params": [{{"name": "title", "column": "title"}}]}})",
                                                      table));
  auto none = Run(no_where, Map{{"title", "all"}});
  ASSERT_TRUE(none.ok()) << none.error().Text();
  EXPECT_EQ(json::ToString(*none), R"({"rowsAffected":0})");
  EXPECT_EQ(Count(fmt::format("{} WHERE title = 'all'", table)), 0);
}

TEST_P(WriteTest, DeleteByListCondition) {
  std::string table = Notes();
  Exec(fmt::format("INSERT INTO {} (title) VALUES ('a'), ('b'), ('c')", table));
  auto remove = Query<QueryMysqlDelete>(fmt::format(R"J({{"id": "notes-delete", "type": "sql-delete",
      "connection": "main-db", "table": "{}", "whereCondition": "id IN(:id)", "params": [{{"name": "id"}}]}})J",
                                                    table));
  auto r = Run(remove, Map{{"id", List{1.0, 2.0}}});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(json::ToString(*r), R"({"rowsAffected":2})");
  EXPECT_EQ(Rows(fmt::format("SELECT title FROM {}", table)), (std::vector<std::vector<std::string>>{{"c"}}));
  EXPECT_TRUE(debugger_->Saw(fmt::format("DELETE FROM {} WHERE id IN(?, ?)", Quote(table))));

  auto empty = Run(remove, Map{{"id", List{}}});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().Text(), "an error had occurred - sql");
  EXPECT_EQ(Count(table), 1);
}

TEST_P(WriteTest, ExecBindsServerSideAndObjectValues) {
  std::string table = CreateTable("owned", std::string("user_id INT, tenant VARCHAR(20), doc ") +
                                               (IsMysql() ? "JSON" : "JSONB") + ", at TIMESTAMP NULL");
  Exec(fmt::format("INSERT INTO {} (user_id) VALUES (7), (7), (8)", table));
  auto remove = Query<QuerySqlExec>(fmt::format(R"({{"id": "mine", "type": "sql-exec", "connection": "main-db",
      "query": "DELETE FROM {} WHERE user_id = :currentUser",
      "params": [{{"name": "currentUser", "serverValue": "$.user.id"}}]}})",
                                                table));
  Context ctx = ContextUserFetcher::WithUser(testing_support::Timeout(30s), Map{{"id", 7}});
  auto r = Run(remove, Map{}, ctx);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(json::ToString(*r), R"({"rowsAffected":2})");
  EXPECT_EQ(Count(table), 1);

  // An object travels as its JSON text; a file's SQL expression stands in its marker;
  // a server-side value comes from the configuration.
  auto store = Query<QuerySqlExec>(fmt::format(R"J({{"id": "store", "type": "sql-exec", "connection": "main-db",
      "query": "INSERT INTO {} (user_id, tenant, doc, at) VALUES (:user, :tenant, :doc, :stamp)",
      "params": [{{"name": "user"}}, {{"name": "doc"}}, {{"name": "tenant", "serverValue": "$.config.tenant"}},
                 {{"name": "stamp", "sqlValue": "now()"}}]}})J",
                                               table));
  auto stored = Run(store, Map{{"user", 9}, {"doc", Map{{"k", List{1.0, "v"}}}}});
  ASSERT_TRUE(stored.ok()) << stored.error().Text();
  auto read = Query<QueryMysqlSelect>(fmt::format(R"({{"id": "read", "type": "sql-select", "connection": "main-db",
      "resultType": "single", "query": "SELECT tenant, doc, at IS NOT NULL AS stamped FROM {} WHERE user_id = 9"}})",
                                                  table));
  auto row = Run(read, Map{});
  ASSERT_TRUE(row.ok()) << row.error().Text();
  EXPECT_EQ(MemberJson(row, "doc"), R"({"k":[1,"v"]})");
  EXPECT_EQ(MemberJson(row, "tenant"), R"("acme")");
  EXPECT_EQ(MemberJson(row, "stamped"), IsMysql() ? "1" : "true");
}

TEST_P(WriteTest, TableWithoutAutoIncrementReportsNoIdentifier) {
  std::string table = CreateTable("plain", "code VARCHAR(10)");
  auto insert = Query<QueryMysqlInsert>(fmt::format(R"({{"id": "plain-insert", "type": "sql-insert",
      "connection": "main-db", "table": "{}", "params": [{{"columnName": "code", "name": "code"}}]}})",
                                                    table));
  auto r = Run(insert, Map{{"code", "x"}});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(json::ToString(*r), R"({"rowsAffected":1})");
}

TEST_P(WriteTest, StatementsInATransactionWaitForItsEnd) {
  std::string table = Notes();
  auto insert = NotesInsert(table, fmt::format("SELECT title FROM {} WHERE title = :title", table));
  auto tx = Begin();
  ASSERT_TRUE(tx);
  auto first = RunInTx(tx, insert, Map{{"title", "one"}});
  ASSERT_TRUE(first.ok()) << first.error().Text();
  // The select after insert ran on the transaction and saw the new row.
  EXPECT_EQ(MemberJson(first, "data"), R"({"title":"one"})");
  ASSERT_TRUE(RunInTx(tx, insert, Map{{"title", "two"}}).ok());
  EXPECT_EQ(Count(table), 0);  // nothing visible outside yet
  EXPECT_FALSE(tx->Rollback());
  EXPECT_EQ(Count(table), 0);

  auto committed = Begin();
  ASSERT_TRUE(committed);
  ASSERT_TRUE(RunInTx(committed, insert, Map{{"title", "three"}}).ok());
  EXPECT_FALSE(committed->Commit());
  EXPECT_EQ(Count(table), 1);
}

TEST_P(WriteTest, TransactionOfAnotherConnectionFailsBeforeAnyStatement) {
  std::string table = Notes();
  auto uri = Uri();
  ASSERT_TRUE(uri);
  AddConnection("second-db", *uri);
  auto insert = Query<QueryMysqlInsert>(fmt::format(R"({{"id": "elsewhere", "type": "sql-insert",
      "connection": "second-db", "table": "{}", "params": [{{"columnName": "title", "name": "title"}}]}})",
                                                    table));
  auto tx = Begin();
  ASSERT_TRUE(tx);
  auto r = RunInTx(tx, insert, Map{{"title", "x"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "database err `expected connection `second-db` given `main-db` query: `elsewhere``");
  EXPECT_FALSE(tx->Commit());
  EXPECT_EQ(Count(table), 0);
}

TEST_P(WriteTest, WrongRecordForTheRunnerIsRefused) {
  auto select = Query<QueryMysqlSelect>(R"({"id": "sel", "type": "sql-insert", "connection": "main-db",
      "query": "SELECT 1"})");
  auto r = Run(select, Map{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "invalid query type, should be sql-insert, is: `sel`");
}

// Integers past 2^53 in a JSON body were read as doubles and stored rounded
// (9007199254740993 became ...992), while the databases hand BIGINTs out exactly.
TEST_P(WriteTest, BigIntegersFromAJsonBodyAreStoredExactly) {
  std::string table = CreateTable("bigs", AutoId() + ", big BIGINT");
  Exec(fmt::format("INSERT INTO {} (big) VALUES (0)", table));
  auto update = Query<QueryMysqlUpdate>(fmt::format(R"({{"id": "bigs-update", "type": "sql-update",
      "connection": "main-db", "table": "{}", "whereCondition": "id = :id",
      "params": [{{"name": "id"}}, {{"name": "big", "column": "big"}}]}})",
                                                    table));
  for (const char* big : {"9007199254740993", "-9223372036854775808", "9223372036854775807"}) {
    auto body = json::Parse(fmt::format(R"({{"id": 1, "big": {}}})", big));
    ASSERT_TRUE(body.ok());
    auto r = Run(update, body->AsMap());
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(Rows(fmt::format("SELECT big FROM {}", table)), (std::vector<std::vector<std::string>>{{big}}));
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, WriteTest, ::testing::Values(sql::Driver::MySql, sql::Driver::Postgres), DriverLabel);

/// Pools: opening, caching, failures and the limits of the connection file.
class PoolTest : public FamilyTest {};

TEST_P(PoolTest, UnknownDriverAndDeadServerAnswerTheGenericError) {
  LogCapture log;
  connections_->AddJson(R"({"id": "caps", "type": "sql", "driver": "MySQL", "uri": "u:p@tcp(127.0.0.1:1)/db"})");
  auto q = Query<QueryMysqlSelect>(R"({"id": "q", "type": "sql-select", "connection": "caps", "query": "SELECT 1"})");
  auto r = Run(q, Map{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "database err `an error had occurred - sql`");
  EXPECT_NE(log.Text().find("unknown sql driver type `MySQL` in `caps`"), std::string::npos) << log.Text();

  // Nothing listens on port 1.
  AddConnection("down", IsMysql() ? "quillmar:quillmar@tcp(127.0.0.1:1)/quillmar_test"
                                  : "postgres://quillmar:quillmar@127.0.0.1:1/quillmar_test");
  auto down = Query<QueryMysqlSelect>(R"({"id": "q", "type": "sql-select", "connection": "down",
      "query": "SELECT 1"})");
  auto failed = Run(down, Map{});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Text(), "database err `an error had occurred - sql`");

  auto missing = Query<QueryMysqlSelect>(R"({"id": "q", "type": "sql-select", "connection": "nowhere",
      "query": "SELECT 1"})");
  auto none = Run(missing, Map{});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(), "database err `an error had occurred - sql`");
}

TEST_P(PoolTest, PoolSettingsOfTheConnectionFileApply) {
  AddConnection("narrow", uri_, R"("maxOpenConnections": 1, "maxIdleConnections": 0, "connectionMaxLifetimeSec": -1)");
  AddConnection("wide", uri_);
  auto sleepy = [&](const std::string& connection) {
    return Query<QueryMysqlSelect>(
        fmt::format(R"({{"id": "nap", "type": "sql-select", "connection": "{}", "query": "{}"}})", connection,
                    IsMysql() ? "SELECT SLEEP(0.4) AS s" : "SELECT pg_sleep(0.4)::text AS s"));
  };
  auto timed = [&](const std::string& connection) {
    auto q = sleepy(connection);
    auto started = testing_support::Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
      threads.emplace_back([&] { EXPECT_TRUE(Run(q, Map{}).ok()); });
    }
    for (auto& t : threads) t.join();
    return testing_support::Clock::now() - started;
  };
  // One connection at most: the three statements run one after another.
  EXPECT_GE(timed("narrow"), 1150ms);
  // No limit set: they run side by side.
  EXPECT_LT(timed("wide"), 1100ms);
  auto narrow = deps_.Connection->GetConnection("narrow", testing_support::Timeout(10s));
  ASSERT_TRUE(narrow.ok());
  EXPECT_LE((*narrow)->Stats().open, 1);
  // maxIdleConnections 0 is "not set": the pool's default still keeps idle connections.
  EXPECT_EQ((*narrow)->Stats().idle, 1);
  // Two identifiers, two pools, even for the same address.
  auto wide = deps_.Connection->GetConnection("wide", testing_support::Timeout(10s));
  ASSERT_TRUE(wide.ok());
  EXPECT_NE(narrow->get(), wide->get());
}

INSTANTIATE_TEST_SUITE_P(Drivers, PoolTest, ::testing::Values(sql::Driver::MySql, sql::Driver::Postgres), DriverLabel);

}  // namespace
}  // namespace quillmar::mysql
