// sql-select and sql-select-paginated end to end, and the row forms of the
// column types on both databases.
#include <thread>

#include "family_fixture.h"

namespace quillmar::mysql {
namespace {

using namespace std::chrono_literals;
using testing_support::DriverLabel;
using testing_support::FamilyTest;
using testing_support::LogCapture;

// Fixture for selects on both databases. It adds a table whose contents can be computed from the
// row number and a builder for paginated queries, so the expected pages below can be worked out by
// hand.
class SelectTest : public FamilyTest {
 protected:
  /// A table with rows id 1..n and name "n<id>".
  std::string Numbered(int n) {
    // The id is a plain key and not auto-numbered, so tests know the ids in advance and can add a
    // further row under a number they choose.
    std::string table = CreateTable("items", "id INT PRIMARY KEY, name VARCHAR(20)");
    // Exec rebinds the ? marks to the driver's own form, so one statement serves both databases.
    // With n = 0 the table stays empty.
    for (int i = 1; i <= n; ++i)
      Exec(fmt::format("INSERT INTO {} (id, name) VALUES (?, ?)", table), {i, fmt::format("n{}", i)});
    return table;
  }

  // Builds the query's file text through the JSON encoder, so quotes inside the SQL are escaped.
  // Only page and limit are declared as parameters: statements may also use :offset, which callers
  // never pass because it is worked out from those two.
  std::shared_ptr<const QueryMysqlSelectPaginated> Paginated(const std::string& query, const std::string& count) {
    return Query<QueryMysqlSelectPaginated>(
        json::ToString(Value(Map{{"id", "items-page"},
                                 {"type", "sql-select-paginated"},
                                 {"connection", "main-db"},
                                 {"query", query},
                                 {"queryCount", count},
                                 {"params", List{Map{{"name", "page"}}, Map{{"name", "limit"}}}}})));
  }
};

TEST_P(SelectTest, ListAndSingleResults) {
  std::string table = Numbered(3);
  // Doubled braces are literal ones for fmt::format; the single pair takes the table name.
  auto list = Query<QueryMysqlSelect>(fmt::format(R"({{"id": "items", "type": "sql-select", "connection": "main-db",
      "query": "SELECT id, name FROM {} WHERE id >= :from ORDER BY id", "params": [{{"name": "from"}}]}})",
                                                  table));
  auto all = Run(list, Map{{"from", 2}});
  ASSERT_TRUE(all.ok()) << all.error().Text();
  EXPECT_EQ(json::ToString(*all), R"([{"id":2,"name":"n2"},{"id":3,"name":"n3"}])");
  // No matching row answers an empty list, not null and not an error.
  auto none = Run(list, Map{{"from", 9}});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(json::ToString(*none), "[]");

  // The statement has no LIMIT and matches all three rows when from is 1; the "single" result type
  // is what reduces them to the first row, as a bare object.
  auto single = Query<QueryMysqlSelect>(fmt::format(R"({{"id": "item", "type": "sql-select", "connection": "main-db",
      "resultType": "single", "query": "SELECT id FROM {} WHERE id >= :from ORDER BY id",
      "params": [{{"name": "from"}}]}})",
                                                    table));
  auto first = Run(single, Map{{"from", 1}});
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(json::ToString(*first), R"({"id":1})");
  // A single result without a row is an empty object, so callers get the same JSON type whether or
  // not a row was found.
  auto empty = Run(single, Map{{"from", 9}});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(json::ToString(*empty), "{}");
}

TEST_P(SelectTest, MissingParameterAndDatabaseFailures) {
  std::string table = Numbered(1);
  auto q = Query<QueryMysqlSelect>(fmt::format(
      R"({{"id": "q", "type": "sql-select", "connection": "main-db", "query": "SELECT * FROM {} WHERE id = :id"}})",
      table));
  // The statement uses :id, but the run supplies no value. This error names the parameter, unlike
  // a database failure, whose text to the caller is generic.
  auto missing = Run(q, Map{});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "request did not contain param `id`");

  // The capture has to exist before the run, or the log line checked below would be missed.
  LogCapture log;
  auto broken = Query<QueryMysqlSelect>(
      R"({"id": "q", "type": "sql-select", "connection": "main-db", "query": "SELECT * FROM no_such_table_x"})");
  auto failed = Run(broken, Map{});
  ASSERT_FALSE(failed.ok());
  // The caller learns nothing about the statement or the table; the database's own message goes to
  // the log.
  EXPECT_EQ(failed.error().Text(), "an error had occurred - sql");
  EXPECT_NE(log.Text().find("SQL error had occurred: "), std::string::npos);
  EXPECT_NE(log.Text().find("no_such_table_x"), std::string::npos) << log.Text();
}

TEST_P(SelectTest, PaginatedPageCountAndPages) {
  std::string table = Numbered(25);
  auto q = Paginated(fmt::format("SELECT id FROM {} ORDER BY id LIMIT :limit OFFSET :offset", table),
                     fmt::format("SELECT COUNT(*) FROM {}", table));
  // Page 3 with limit 10 gives offset (3 - 1) * 10 = 20, so rows 21 to 25 remain. The 25 rows make
  // 25 / 10 rounded up = 3 pages.
  auto page = Run(q, Map{{"limit", 10}, {"page", 3}});
  ASSERT_TRUE(page.ok()) << page.error().Text();
  EXPECT_EQ(json::ToString(*page),
            R"({"results":[{"id":21},{"id":22},{"id":23},{"id":24},{"id":25}],"count":25,"pages":3,"page":3})");
  // The statements and their values reach the debug output.
  EXPECT_TRUE(debugger_->Saw(fmt::format("SELECT id FROM {} ORDER BY id LIMIT ? OFFSET ?", table)));

  // Neither limit nor page is passed here. The count still comes from its own statement, 25,
  // though the select returns two rows; without a limit there is one page, and the missing page
  // number reads as 0.
  auto no_limit = Paginated(fmt::format("SELECT id FROM {} WHERE id <= 2 ORDER BY id", table),
                            fmt::format("SELECT COUNT(*) FROM {}", table));
  auto one_page = Run(no_limit, Map{});
  ASSERT_TRUE(one_page.ok()) << one_page.error().Text();
  EXPECT_EQ(json::ToString(*one_page), R"({"results":[{"id":1},{"id":2}],"count":25,"pages":1,"page":0})");

  // With nothing to count there are 0 pages, yet the requested page number is still echoed and
  // results stays an empty list.
  auto nothing = Paginated(fmt::format("SELECT id FROM {} WHERE id > 99 LIMIT :limit", table),
                           fmt::format("SELECT COUNT(*) FROM {} WHERE id > 99", table));
  auto zero = Run(nothing, Map{{"limit", 10}, {"page", 1}});
  ASSERT_TRUE(zero.ok()) << zero.error().Text();
  EXPECT_EQ(json::ToString(*zero), R"({"results":[],"count":0,"pages":0,"page":1})");
}

TEST_P(SelectTest, PaginatedCountFailureFailsTheRunOnPoolAndInTransaction) {
  std::string table = Numbered(3);
  // The row statement is valid and only the count statement is broken, so the failure can come
  // from nowhere but the count.
  auto q = Paginated(fmt::format("SELECT id FROM {}", table), "SELEKT nonsense");
  auto pooled = Run(q, Map{{"page", 1}});
  ASSERT_FALSE(pooled.ok());
  EXPECT_EQ(pooled.error().Text(), "an error had occurred - sql");

  // The same query again, now with its statements on a transaction's connection instead of the
  // pool, which must report the failure in the same way.
  auto tx = Begin();
  ASSERT_TRUE(tx);
  auto in_tx = RunInTx(tx, q, Map{{"page", 1}});
  ASSERT_FALSE(in_tx.ok());
  EXPECT_EQ(in_tx.error().Text(), "an error had occurred - sql");
  // Rolling back must work after the failed statement too. PostgreSQL refuses further statements
  // in such a transaction until it is rolled back.
  EXPECT_FALSE(tx->Rollback());

  // A count statement whose value is no whole number fails the same way.
  auto text_count = Paginated(fmt::format("SELECT id FROM {}", table), "SELECT 'many'");
  auto r = Run(text_count, Map{{"page", 1}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "an error had occurred - sql");
}

TEST_P(SelectTest, PaginatedInsideATransactionSeesItsOwnRows) {
  std::string table = Numbered(2);
  auto tx = Begin();
  ASSERT_TRUE(tx);
  // The third row is written directly on the transaction and never committed, so it is visible
  // there and nowhere else.
  auto ins = tx->Exec(testing_support::Timeout(10s),
                      tx->Rebind(fmt::format("INSERT INTO {} (id, name) VALUES (?, 'tx')", table)), {3});
  ASSERT_TRUE(ins.ok()) << ins.error().Text();
  auto q = Paginated(fmt::format("SELECT id FROM {} ORDER BY id LIMIT :limit OFFSET :offset", table),
                     fmt::format("SELECT COUNT(*) FROM {}", table));
  // Page 2 with limit 2 skips two rows and finds the uncommitted id 3. A count of 3, and so 3 / 2
  // rounded up = 2 pages, shows that the count statement ran on the transaction as well.
  auto inside = RunInTx(tx, q, Map{{"limit", 2}, {"page", 2}});
  ASSERT_TRUE(inside.ok()) << inside.error().Text();
  EXPECT_EQ(json::ToString(*inside), R"({"results":[{"id":3}],"count":3,"pages":2,"page":2})");
  // The pool sees the two committed rows: offset 2 lies past them, so the page is empty and there
  // is 1 page in total. Asking for page 2 beyond the end is not an error.
  auto outside = Run(q, Map{{"limit", 2}, {"page", 2}});
  ASSERT_TRUE(outside.ok()) << outside.error().Text();
  EXPECT_EQ(json::ToString(*outside), R"({"results":[],"count":2,"pages":1,"page":2})");
  // Ends the transaction before TearDown drops the table, because DROP TABLE waits for locks that
  // an open transaction holds on it.
  EXPECT_FALSE(tx->Rollback());
}

TEST_P(SelectTest, ColumnTypesBecomeTheirJsonForms) {
  // The column names match on both databases and only the types differ, so a single expected text
  // serves both apart from the flag column.
  std::string table =
      IsMysql() ? CreateTable("types",
                              "id INT, at DATETIME NULL, doc JSON NULL, uid UUID NULL, amount DECIMAL(30,9), "
                              "ratio DOUBLE, f FLOAT, flag TINYINT(1), note TEXT, raw BLOB, tm TIME")
                : CreateTable("types",
                              "id INT, at TIMESTAMP NULL, doc JSONB NULL, uid UUID NULL, amount NUMERIC(30,9), "
                              "ratio DOUBLE PRECISION, f FLOAT4, flag BOOLEAN, note TEXT, raw BYTEA, tm TIME");
  // The UUID is written in upper case and expected back in lower case. The amount has more digits
  // than a double can hold. The blob travels as a parameter, with its length given explicitly
  // because its first byte is zero and would otherwise end the string.
  Exec(fmt::format("INSERT INTO {} VALUES (1, '2024-03-05 07:08:09', '{{\"a\": [1, \"x\"]}}', "
                   "'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11', 12345678901234567890.123456789, 0.5, 1.5, {}, 'hi', ?, "
                   "'07:08:09')",
                   table, IsMysql() ? "1" : "true"),
       {Bytes{std::string("\x00\xff", 2)}});
  // The columns left out are NULL, which gives the second row its null forms. The amount 0.1 is
  // filled up to the column's scale of nine digits.
  Exec(fmt::format("INSERT INTO {} (id, amount) VALUES (2, 0.1)", table));
  auto q = Query<QueryMysqlSelect>(fmt::format(
      R"({{"id": "types", "type": "sql-select", "connection": "main-db", "query": "SELECT * FROM {} ORDER BY id"}})",
      table));
  auto rows = Run(q, Map{});
  ASSERT_TRUE(rows.ok()) << rows.error().Text();
  // MySQL's TINYINT(1) is a small integer and stays a number, while PostgreSQL has a real boolean.
  std::string flag = IsMysql() ? "1" : "true";
  // Members are ordered by name, not by column. Decimals become strings to keep their digits, the
  // two blob bytes 00 ff become the base64 text AP8=, and milli counts the time as UTC. A NULL uid
  // is the exception among the nulls: it reads as a UUID of zeros.
  EXPECT_EQ(json::ToString(*rows),
            "[{\"amount\":\"12345678901234567890.123456789\","
            "\"at\":{\"date\":\"2024-03-05\",\"datetime\":\"2024-03-05 07:08:09\",\"day\":5,\"hour\":7,"
            "\"milli\":1709622489000,\"minute\":8,\"month\":3,\"second\":9,\"year\":2024},"
            "\"doc\":{\"a\":[1,\"x\"]},\"f\":1.5,\"flag\":" +
                flag +
                ",\"id\":1,\"note\":\"hi\",\"ratio\":0.5,\"raw\":\"AP8=\",\"tm\":\"07:08:09\","
                "\"uid\":\"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11\"},"
                "{\"amount\":\"0.100000000\",\"at\":null,\"doc\":null,\"f\":null,\"flag\":null,\"id\":2,"
                "\"note\":null,\"ratio\":null,\"raw\":null,\"tm\":null,"
                "\"uid\":\"00000000-0000-0000-0000-000000000000\"}]");
}

TEST_P(SelectTest, LaterDuplicateColumnWins) {
  std::string a = Numbered(1);
  std::string b = CreateTable("other", "id INT");
  // One row in each table makes the cross join a single row with two columns called id, holding 1
  // and 42. A JSON object keeps one of them, and it must be the later.
  Exec(fmt::format("INSERT INTO {} VALUES (42)", b));
  auto q = Query<QueryMysqlSelect>(fmt::format(
      R"({{"id": "dup", "type": "sql-select", "connection": "main-db", "query": "SELECT a.id, b.id FROM {} a, {} b"}})",
      a, b));
  auto rows = Run(q, Map{});
  ASSERT_TRUE(rows.ok()) << rows.error().Text();
  EXPECT_EQ(json::ToString(*rows), R"([{"id":42}])");
}

TEST_P(SelectTest, ListValuesExpand) {
  std::string table = Numbered(4);
  auto q = Query<QueryMysqlSelect>(fmt::format(
      R"({{"id": "in", "type": "sql-select", "connection": "main-db",
          "query": "SELECT id FROM {} WHERE id IN(:ids) ORDER BY id", "params": [{{"name": "ids"}}]}})",
      table));
  // The single :ids marker has to grow into one placeholder per element. The values are doubles,
  // as numbers decoded from JSON are, and must still match an INT column.
  auto rows = Run(q, Map{{"ids", List{1.0, 3.0, 4.0}}});
  ASSERT_TRUE(rows.ok()) << rows.error().Text();
  EXPECT_EQ(json::ToString(*rows), R"([{"id":1},{"id":3},{"id":4}])");
  // An empty list is not taken to mean that nothing matches: the run fails with the generic
  // database error, so callers have to handle that case before the query.
  auto empty = Run(q, Map{{"ids", List{}}});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().Text(), "an error had occurred - sql");
}

TEST_P(SelectTest, StatementPastItsDeadlineReturnsPromptly) {
  auto q = Query<QueryMysqlSelect>(
      fmt::format(R"({{"id": "slow", "type": "sql-select", "connection": "main-db", "query": "{}"}})", SleepSql(20)));
  // Open the pool first so the deadline falls on the statement.
  ASSERT_TRUE(deps_.Connection->GetConnection("main-db", testing_support::Timeout(10s)).ok());
  // The clock starts after the pool is open, so connecting does not count towards the measured
  // time.
  auto started = testing_support::Clock::now();
  auto r = Run(q, Map{}, testing_support::Timeout(300ms));
  auto took = testing_support::Clock::now() - started;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "an error had occurred - sql");
  // The text is the generic one, but the deadline stays in the error's chain, so callers can still
  // tell a timeout from other database failures.
  EXPECT_TRUE(errors::Is(r.error(), Context::DeadlineExceeded())) << r.error().Text();
  // The statement sleeps for 20 s, so returning within 3 s means the run gave up on it rather than
  // waiting for its end.
  EXPECT_LT(took, 3s);
}

INSTANTIATE_TEST_SUITE_P(Drivers, SelectTest, ::testing::Values(sql::Driver::MySql, sql::Driver::Postgres),
                         DriverLabel);

/// Rules that differ between the databases.
class PostgresOnlyTest : public FamilyTest {};

TEST_P(PostgresOnlyTest, DoubledColonCastNeedsNoValue) {
  // In :n::int the first colon starts a marker and the doubled one is a cast. Were ::int read as a
  // marker, the run would fail for want of a value named int. The text "41" is cast before the
  // addition, giving 42.
  auto q = Query<QueryMysqlSelect>(
      R"({"id": "cast", "type": "sql-select", "connection": "main-db", "resultType": "single",
          "query": "SELECT :n::int + 1 AS n, '5'::int AS five", "params": [{"name": "n"}]})");
  auto r = Run(q, Map{{"n", "41"}});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(json::ToString(*r), R"({"five":5,"n":42})");
}

/// One expression per case, read through a select as the member "v" of its single row.
struct TypeCase {
  // Shown in the trace when a case fails.
  std::string name;
  // Placed unquoted after SELECT, so any quoting belongs to the expression itself.
  std::string expression;
  std::string want;  // the JSON of the value
};

TEST_P(PostgresOnlyTest, IntervalPointAndArrayColumnsDoNotFailTheSelect) {
  // Types outlive the connection that creates them, so their names are made unique to keep test
  // runs on a shared server apart.
  std::string mood = testing_support::UniqueName("mood");
  // A user type whose name contains INT is not an integer.
  std::string paint = testing_support::UniqueName("paint");
  Exec(fmt::format("CREATE TYPE {} AS ENUM ('happy', 'sad')", mood));
  Exec(fmt::format("CREATE TYPE {} AS ENUM ('red', 'blue')", paint));
  const std::string march5 =
      R"j({"date":"2024-03-05","datetime":"2024-03-05 07:08:09","day":5,"hour":7,"milli":1709622489000,)j"
      R"j("minute":8,"month":3,"second":9,"year":2024})j";
  // Types without a JSON counterpart come back as PostgreSQL's own text, so int4range(1, 5) is the
  // string "[1,5)". Arrays become nested lists whose elements are converted like single values. A
  // NULL element is null, while the quoted text 'NULL' stays a string. A lower bound other than 1
  // makes the server put a bounds prefix before the elements, which must not reach the result.
  const TypeCase cases[] = {
      {"interval", "interval '1 day 2 hours'", R"j("1 day 02:00:00")j"},
      {"point", "point '(1,2)'", R"j("(1,2)")j"},
      {"range of integers", "int4range(1, 5)", R"j("[1,5)")j"},
      {"user type with INT in its name", fmt::format("'red'::{}", paint), R"j("red")j"},
      {"anonymous record", "ROW(1, 'x')", R"j("(1,x)")j"},
      {"int4 array", "ARRAY[1, 2, 3]", "[1,2,3]"},
      {"int8 array with NULL", "ARRAY[1, NULL]::int8[]", "[1,null]"},
      {"two-dimensional int2 array", "ARRAY[[1, 2], [3, 4]]::int2[]", "[[1,2],[3,4]]"},
      {"three-dimensional array", "ARRAY[[[1], [2]], [[3], [4]]]", "[[[1],[2]],[[3],[4]]]"},
      {"empty array", "'{}'::int4[]", "[]"},
      {"NULL array", "NULL::int4[]", "null"},
      {"array with lower bound 0", "array_fill(7, ARRAY[2], ARRAY[0])", "[7,7]"},
      {"float8 array", "ARRAY[1.5, -0.25]::float8[]", "[1.5,-0.25]"},
      {"float4 array", "ARRAY[0.5]::float4[]", "[0.5]"},
      {"bool array", "ARRAY[true, false, NULL]", "[true,false,null]"},
      {"text array with quoting", R"j(ARRAY['a b', NULL, 'NULL', '', 'q"\x', '{}', ',', ' pad '])j",
       R"j(["a b",null,"NULL","","q\"\\x","{}",","," pad "])j"},
      {"unicode text array", "ARRAY['ünï', '😀']", R"j(["ünï","😀"])j"},
      {"varchar array", "ARRAY['x']::varchar[]", R"j(["x"])j"},
      {"numeric array keeps exact text", "ARRAY[0.10, 12345678901234567890.5]",
       R"j(["0.10","12345678901234567890.5"])j"},
      {"jsonb array", R"j(ARRAY['{"a": [1, "x"]}', '[2]']::jsonb[])j", R"j([{"a":[1,"x"]},[2]])j"},
      {"json array", R"j(ARRAY['{"b": null}']::json[])j", R"j([{"b":null}])j"},
      {"uuid array", "ARRAY['A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11']::uuid[]",
       R"j(["a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"])j"},
      {"timestamp array", "ARRAY[make_timestamp(2024, 3, 5, 7, 8, 9), NULL]", "[" + march5 + ",null]"},
      {"bytea array", R"j(ARRAY['\x00ff'::bytea])j", R"j(["AP8="])j"},
      {"interval array", "ARRAY[interval '1 day']", R"j(["1 day"])j"},
      {"point array", "ARRAY[point '(1,2)', NULL]", R"j(["(1,2)",null])j"},
      {"box array uses its own delimiter", "ARRAY[box '((1,1),(0,0))', box '((2,2),(1,1))']",
       R"j(["(1,1),(0,0)","(2,2),(1,1)"])j"},
      {"enum array", fmt::format("ARRAY['happy', 'sad']::{}[]", mood), R"j(["happy","sad"])j"},
      {"array of records", "ARRAY[ROW(1, 'x y')]", R"j(["(1,\"x y\")"])j"},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The record goes through the JSON encoder because the expressions contain quotes and
    // backslashes that would break a hand-written file text.
    auto q = Query<QueryMysqlSelect>(json::ToString(Value(Map{{"id", "types"},
                                                              {"type", "sql-select"},
                                                              {"connection", "main-db"},
                                                              {"resultType", "single"},
                                                              {"query", "SELECT " + c.expression + " AS v"}})));
    // A failed run yields "failed: " and the error text, so it shows up as a mismatch for that
    // case and the loop goes on to the next.
    EXPECT_EQ(MemberJson(Run(q, Map{}), "v"), c.want);
  }
  // TearDown drops tables only, so the types are removed here. The loop's checks do not abort the
  // test, so a wrong value cannot skip this step.
  Exec("DROP TYPE " + mood);
  Exec("DROP TYPE " + paint);
}

INSTANTIATE_TEST_SUITE_P(Drivers, PostgresOnlyTest, ::testing::Values(sql::Driver::Postgres), DriverLabel);

class MysqlOnlyTest : public FamilyTest {};

TEST_P(MysqlOnlyTest, DatesWithoutTimeParsingFailTheQuery) {
  // The empty argument replaces the default parseTime=true, giving the same server without time
  // parsing.
  auto uri = Uri("");
  ASSERT_TRUE(uri);
  AddConnection("raw-times", *uri);
  // A time literal would read as a marker (:08): the value travels as a parameter.
  auto q = Query<QueryMysqlSelect>(R"({"id": "d", "type": "sql-select", "connection": "raw-times",
      "query": "SELECT CAST(:at AS DATETIME) AS at", "params": [{"name": "at"}]})");
  auto r = Run(q, Map{{"at", "2024-03-05 07:08:09"}});
  // Without time parsing a date column is an error for the whole query, not a value passed through
  // as text.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "an error had occurred - sql");
  // With time parsing the same statement answers the record.
  auto parsed = Query<QueryMysqlSelect>(R"({"id": "d", "type": "sql-select", "connection": "main-db",
      "resultType": "single", "query": "SELECT CAST(:at AS DATETIME) AS at, CAST(NULL AS DATETIME) AS none",
      "params": [{"name": "at"}]})");
  auto ok = Run(parsed, Map{{"at", "2024-03-05 07:08:09"}});
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  // A NULL date is plain null, not a record with empty members.
  EXPECT_EQ(MemberJson(ok, "none"), "null");
  EXPECT_EQ(MemberJson(ok, "at"),
            R"({"date":"2024-03-05","datetime":"2024-03-05 07:08:09","day":5,"hour":7,"milli":1709622489000,)"
            R"("minute":8,"month":3,"second":9,"year":2024})");
}

TEST_P(MysqlOnlyTest, PointAndLargeUnsignedColumnsDoNotFailTheSelect) {
  std::string table = CreateTable("shapes",
                                  "p POINT, mp MULTIPOINT, g GEOMETRY, u BIGINT UNSIGNED, ut TINYINT UNSIGNED, "
                                  "y YEAR, b BIT(3), n POINT NULL");
  // The unsigned value is 2^64 - 1, the largest a BIGINT UNSIGNED holds and too large for a signed
  // 64-bit integer. Column n stays NULL to cover an absent geometry.
  Exec(
      fmt::format("INSERT INTO {} VALUES (POINT(1, 2), ST_GeomFromText('MULTIPOINT(1 2)'), POINT(1, 2), "
                  "18446744073709551615, 255, 2024, b'101', NULL)",
                  table));
  auto q = Query<QueryMysqlSelect>(fmt::format(
      R"({{"id": "shapes", "type": "sql-select", "connection": "main-db", "query": "SELECT * FROM {}"}})", table));
  auto rows = Run(q, Map{});
  ASSERT_TRUE(rows.ok()) << rows.error().Text();
  // Geometries in their binary form (base64), as GEOMETRY columns always were; an
  // unsigned value beyond the signed range as its digits.
  const std::string point = "AAAAAAEBAAAAAAAAAAAA8D8AAAAAAAAAQA==";
  // The bits 101 arrive as one byte of value 5, which is BQ== in base64. The small unsigned value
  // 255 and the year 2024 remain numbers; only the value past the signed range turns into a
  // string.
  EXPECT_EQ(json::ToString(*rows), "[{\"b\":\"BQ==\",\"g\":\"" + point +
                                       "\",\"mp\":\"AAAAAAEEAAAAAQAAAAEBAAAAAAAAAAAA8D8AAAAAAAAAQA==\",\"n\":null,"
                                       "\"p\":\"" +
                                       point + "\",\"u\":\"18446744073709551615\",\"ut\":255,\"y\":2024}]");

  // The same for expressions.
  auto expressions = Query<QueryMysqlSelect>(
      R"({"id": "e", "type": "sql-select", "connection": "main-db", "resultType": "single",
          "query": "SELECT POINT(1, 2) AS p, CAST(18446744073709551615 AS UNSIGNED) AS u, CAST(7 AS UNSIGNED) AS s"})");
  auto one = Run(expressions, Map{});
  ASSERT_TRUE(one.ok()) << one.error().Text();
  EXPECT_EQ(json::ToString(*one), "{\"p\":\"" + point + "\",\"s\":7,\"u\":\"18446744073709551615\"}");
}

INSTANTIATE_TEST_SUITE_P(Drivers, MysqlOnlyTest, ::testing::Values(sql::Driver::MySql), DriverLabel);

}  // namespace
}  // namespace quillmar::mysql
