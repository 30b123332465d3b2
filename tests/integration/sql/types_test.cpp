// Every common column type makes the round trip with its type name, proposed kind
// and text form, through both argument binding and plain statements.
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "sql_fixture.h"

namespace quillmar::sql {
namespace {

using namespace std::string_literals;
using testing_support::SqlTest;

// One expected column of a result row. CheckRow matches a list of these by position, so their
// order must follow the select list, and it requires each listed cell to be non-null.
struct Expect {
  const char* column;
  const char* type_name;
  ColumnKind kind;
  // A std::string, because some expected values hold NUL bytes and a C string would end at the
  // first one.
  std::string data;
};

// Mixes both quote characters, a backslash and UTF-8 of up to four bytes, so an escaping slip or a
// narrower character set shows as a changed cell.
const std::string kText = "it's \"quoted\" \\ back — ünïcødé 😀";
// The s suffix keeps the full length of five bytes; converted from a plain literal, the string
// would be empty because the first byte is NUL.
const std::string kBinary = "\0\x01\xff\x00z"s;

// The ASSERT lines protect the indexing below, but they return from this helper alone: the calling
// test carries on after a failure here.
void CheckRow(const ResultSet& rs, size_t row, const std::vector<Expect>& want) {
  ASSERT_EQ(rs.columns.size(), want.size());
  ASSERT_GT(rs.rows.size(), row);
  for (size_t c = 0; c < want.size(); ++c) {
    SCOPED_TRACE(want[c].column);
    EXPECT_EQ(rs.columns[c].name, want[c].column);
    EXPECT_EQ(rs.columns[c].type_name, want[c].type_name);
    // Compares the names rather than the enum values, so a failure prints readable kinds.
    EXPECT_EQ(ColumnKindName(rs.columns[c].kind), ColumnKindName(want[c].kind));
    const Cell& cell = rs.rows[row][c];
    EXPECT_FALSE(cell.null);
    EXPECT_EQ(cell.data, want[c].data);
    // A decoded time must be present exactly when the kind is DateTime. A TIME column, which has
    // kind Text, must therefore carry none.
    EXPECT_EQ(cell.time.has_value(), want[c].kind == ColumnKind::DateTime);
  }
}

// Starts at column 1, since column 0 is the id that InsertAndReadBack sets even in its row of
// NULLs.
void CheckAllNullExceptFirst(const ResultSet& rs, size_t row) {
  ASSERT_GT(rs.rows.size(), row);
  for (size_t c = 1; c < rs.columns.size(); ++c) {
    EXPECT_TRUE(rs.rows[row][c].null) << rs.columns[c].name;
    EXPECT_FALSE(rs.rows[row][c].time) << rs.columns[c].name;
  }
}

// Both protocols must hand over exactly the same cells.
void ExpectSameCells(const ResultSet& a, const ResultSet& b) {
  // Both sets must come from the same select list: the row counts are compared, but the loop below
  // takes its width from `a` and indexes `b` with it.
  ASSERT_EQ(a.rows.size(), b.rows.size());
  for (size_t r = 0; r < a.rows.size(); ++r) {
    for (size_t c = 0; c < a.columns.size(); ++c) {
      SCOPED_TRACE(a.columns[c].name);
      EXPECT_EQ(a.columns[c].type_name, b.columns[c].type_name);
      EXPECT_EQ(a.rows[r][c].null, b.rows[r][c].null);
      EXPECT_EQ(a.rows[r][c].data, b.rows[r][c].data);
      EXPECT_EQ(a.rows[r][c].time, b.rows[r][c].time);
    }
  }
}

// The round trip: one row of values, one of NULLs, read back both ways.
class TypesTest : public SqlTest {
 protected:
  /// Inserts `values` (id 1 first) and a row of NULLs with id 2, then reads the
  /// table as a plain statement and with bound arguments.
  std::pair<ResultSet, ResultSet> InsertAndReadBack(const Args& values) {
    // Builds one placeholder per value, so three values give "?,?,?". The INSERT names no columns,
    // hence `values` must cover the whole table in its declared order.
    std::string marks;
    for (size_t i = 0; i < values.size(); ++i) marks += i == 0 ? "?" : ",?";
    std::string insert = "INSERT INTO " + table_ + " VALUES (" + marks + ")";
    Run(insert, values);
    // Default-constructed arguments bind as NULL. The id still needs a value because it is the
    // primary key, and 1 is already taken.
    Args nulls(values.size());
    nulls[0] = 2;
    Run(insert, nulls);
    // Without arguments the statement goes out plain; with {1, 2} it is bound, yet selects the
    // same two rows. ORDER BY puts the values at row 0 and the NULLs at row 1, which the callers
    // rely on.
    return {Select("SELECT * FROM " + table_ + " ORDER BY id"),
            Select("SELECT * FROM " + table_ + " WHERE id IN (?, ?) ORDER BY id", {1, 2})};
  }
};

class PostgresTypes : public TypesTest {};

TEST_P(PostgresTypes, RoundTripOfCommonTypes) {
  // The column order matters twice: the inserted values follow it, and the timestamptz check
  // further down finds its column in SELECT * by index 12.
  CreateTable(
      "id int4 PRIMARY KEY, i4 int4, i8 int8, i2 int2, num numeric(25,5), f8 float8, f4 float4, b bool, tx text, "
      "vc varchar(40), bin bytea, ts timestamp(3), tstz timestamptz, d date, u uuid, j json, jb jsonb, tm time");
  // The numeric goes in as text because a double cannot hold its 25 digits. Bytes marks the binary
  // value as distinct from text, and the UUID is upper case to show that it comes back in lower
  // case.
  auto [plain, bound] = InsertAndReadBack(
      {1, 2147483647, std::numeric_limits<int64_t>::min(), -32768, "12345678901234567890.12345", 0.1, 1.5, true, kText,
       "varchar ?", Bytes{kBinary}, "2024-03-01 12:34:56.789", "2024-03-01 12:34:56.789+02", "2024-02-29",
       "A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11", "{\"b\": 1, \"a\": [1, 2]}", "{\"b\": 1, \"a\": [1, 2]}", "12:34:56"});
  ASSERT_EQ(plain.rows.size(), 2u);
  ExpectSameCells(plain, bound);

  // Names the columns in order to leave out tstz, whose text depends on the session's zone. This
  // moves d to index 12, while ts stays at 11.
  ResultSet rs =
      Select("SELECT id, i4, i8, i2, num, f8, f4, b, tx, vc, bin, ts, d, u, j, jb, tm FROM " + table_ + " ORDER BY id");
  // Some forms differ from what was inserted: true reads as "t", the UUID is in lower case, and
  // jsonb puts key "a" before "b" while json keeps its text as written.
  CheckRow(rs, 0,
           {{"id", "INT4", ColumnKind::Int, "1"},
            {"i4", "INT4", ColumnKind::Int, "2147483647"},
            {"i8", "INT8", ColumnKind::Int, "-9223372036854775808"},
            {"i2", "INT2", ColumnKind::Int, "-32768"},
            {"num", "NUMERIC", ColumnKind::Text, "12345678901234567890.12345"},
            {"f8", "FLOAT8", ColumnKind::Float, "0.1"},
            {"f4", "FLOAT4", ColumnKind::Float, "1.5"},
            {"b", "BOOL", ColumnKind::Bool, "t"},
            {"tx", "TEXT", ColumnKind::Text, kText},
            {"vc", "VARCHAR", ColumnKind::Text, "varchar ?"},
            {"bin", "BYTEA", ColumnKind::Bytes, kBinary},
            {"ts", "TIMESTAMP", ColumnKind::DateTime, "2024-03-01 12:34:56.789"},
            {"d", "DATE", ColumnKind::DateTime, "2024-02-29"},
            {"u", "UUID", ColumnKind::Text, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
            {"j", "JSON", ColumnKind::Text, "{\"b\": 1, \"a\": [1, 2]}"},
            {"jb", "JSONB", ColumnKind::Text, "{\"a\": [1, 2], \"b\": 1}"},
            {"tm", "TIME", ColumnKind::Text, "12:34:56"}});
  CheckAllNullExceptFirst(rs, 1);
  // After the clock fields come nanoseconds, Unix milliseconds and the offset in seconds. A
  // timestamp without a zone is read as UTC, so .789 gives 789000000 and an offset of 0.
  EXPECT_EQ(rs.rows[0][11].time, (DateTime{2024, 3, 1, 12, 34, 56, 789000000, 1709296496789, 0}));
  // A date becomes midnight UTC of that day, here a leap day.
  EXPECT_EQ(rs.rows[0][12].time, (DateTime{2024, 2, 29, 0, 0, 0, 0, 1709164800000, 0}));

  // timestamptz comes in the session's zone with its offset; the instant is fixed.
  const ColumnInfo& tstz = plain.columns[12];
  EXPECT_EQ(tstz.type_name, "TIMESTAMPTZ");
  EXPECT_EQ(tstz.kind, ColumnKind::DateTime);
  ASSERT_TRUE(plain.rows[0][12].time);
  // The value was written with +02, so its instant is 10:34:56.789 UTC, two hours or 7200000 ms
  // before the same clock reading in UTC.
  EXPECT_EQ(plain.rows[0][12].time->unix_millis, 1709296496789 - 7200000);
}

TEST_P(PostgresTypes, TimestamptzKeepsTheSessionOffset) {
  // A transaction keeps both statements on one connection. SET LOCAL lasts until the transaction
  // ends, so run outside one it would not reach the query.
  auto conn = pool_->Begin(testing_support::Timeout(std::chrono::seconds(10)));
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  auto ctx = testing_support::Timeout(std::chrono::seconds(10));
  ASSERT_TRUE((*conn)->Exec(ctx, "SET LOCAL TimeZone TO 'Asia/Kolkata'", {}).ok());
  auto rs = (*conn)->Query(ctx, "SELECT '2024-03-01 12:00:00+00'::timestamptz AS t", {});
  ASSERT_TRUE(rs.ok()) << rs.error().Text();
  const Cell& cell = rs->rows[0][0];
  // 12:00 UTC plus 5:30 is 17:30 on the session's clock. The hour and minute follow that clock and
  // the offset is 5 * 3600 + 30 * 60 = 19800, while unix_millis stays at the 12:00 UTC instant.
  EXPECT_EQ(cell.data, "2024-03-01 17:30:00+05:30");
  ASSERT_TRUE(cell.time);
  EXPECT_EQ(cell.time->hour, 17);
  EXPECT_EQ(cell.time->minute, 30);
  EXPECT_EQ(cell.time->utc_offset_seconds, 19800);
  EXPECT_EQ(cell.time->unix_millis, 1709294400000);
  // Ending the transaction also ends the zone setting, so it does not stay on the pooled
  // connection. A false error means success.
  EXPECT_FALSE((*conn)->Rollback());
}

TEST_P(PostgresTypes, ExpressionsInfinityAndTypesOutsideTheBuiltInTable) {
  std::string type = table_ + "_mood";
  Run("CREATE TYPE " + type + " AS ENUM ('happy', 'sad')");
  ResultSet rs = Select("SELECT 'happy'::" + type + " AS mood, 1 AS one, 'x' AS s, NULL AS n, 2.5 AS num, " +
                        "'infinity'::timestamp AS inf, ARRAY[1,2] AS arr");
  // Dropped before the first ASSERT, because a failing one leaves the test at once and the type
  // would remain in the database. The result is already held in `rs`.
  Run("DROP TYPE " + type);
  ASSERT_EQ(rs.columns.size(), 7u);
  std::string upper = type;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(rs.columns[0].type_name, upper);
  EXPECT_EQ(rs.columns[0].kind, ColumnKind::Text);
  EXPECT_EQ(rs.rows[0][0].data, "happy");
  EXPECT_EQ(rs.columns[1].type_name, "INT4");
  EXPECT_EQ(rs.columns[2].type_name, "TEXT");
  // A bare NULL has no type of its own; PostgreSQL reports it as text, like the untyped literal
  // 'x' before it.
  EXPECT_EQ(rs.columns[3].type_name, "TEXT");
  EXPECT_TRUE(rs.rows[0][3].null);
  EXPECT_EQ(rs.columns[4].type_name, "NUMERIC");
  EXPECT_EQ(rs.rows[0][4].data, "2.5");
  EXPECT_EQ(rs.columns[5].kind, ColumnKind::DateTime);
  EXPECT_EQ(rs.rows[0][5].data, "infinity");
  // The exception to CheckRow's rule: infinity has kind DateTime but no calendar fields, so the
  // cell keeps its text and has no time.
  EXPECT_FALSE(rs.rows[0][5].time);
  // PostgreSQL names an array type after its element type with a leading underscore.
  EXPECT_EQ(rs.columns[6].type_name, "_INT4");
  // An array cell keeps the server's literal in `data` and also offers the decoded members in
  // `elements`.
  EXPECT_EQ(rs.rows[0][6].data, "{1,2}");
  EXPECT_EQ(rs.columns[6].kind, ColumnKind::Array);
  EXPECT_EQ(rs.columns[6].element_type_name, "INT4");
  EXPECT_EQ(rs.columns[6].element_kind, ColumnKind::Int);
  ASSERT_TRUE(rs.rows[0][6].elements);
  ASSERT_EQ(rs.rows[0][6].elements->size(), 2u);
  EXPECT_EQ((*rs.rows[0][6].elements)[1].data, "2");
}

TEST_P(PostgresTypes, ArrayElementsAreDecodedAsTheirType) {
  std::string type = table_ + "_mood";
  Run("CREATE TYPE " + type + " AS ENUM ('happy', 'sad')");
  // One row with five arrays: bytea with a NULL member, a timestamp, the enum just created, and
  // two geometric types whose own text contains commas.
  ResultSet rs = Select(
      fmt::format("SELECT ARRAY['\\x00ff'::bytea, NULL] AS bin, ARRAY[make_timestamp(2024, 3, 5, 7, 8, 9)] AS ts, "
                  "ARRAY['happy']::{}[] AS moods, ARRAY[box '((1,1),(0,0))'] AS boxes, ARRAY[point '(1,2)'] AS points",
                  type));
  Run("DROP TYPE " + type);
  ASSERT_EQ(rs.rows.size(), 1u);
  const Row& row = rs.rows[0];
  // Makes sure that each of the five cells has elements, since the checks below dereference them
  // directly.
  for (const Cell& cell : row) ASSERT_TRUE(cell.elements);

  EXPECT_EQ(rs.columns[0].element_kind, ColumnKind::Bytes);
  // The length is given because the first byte is NUL; without it the expected string would be
  // empty.
  EXPECT_EQ((*row[0].elements)[0].data, std::string("\x00\xff", 2));
  EXPECT_TRUE((*row[0].elements)[1].null);

  EXPECT_EQ(rs.columns[1].element_type_name, "TIMESTAMP");
  EXPECT_EQ((*row[1].elements)[0].time, (DateTime{2024, 3, 5, 7, 8, 9, 0, 1709622489000, 0}));

  // Types outside the built-in tables are looked up, with their element type and delimiter.
  std::string upper = type;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(rs.columns[2].type_name, "_" + upper);
  EXPECT_EQ(rs.columns[2].kind, ColumnKind::Array);
  EXPECT_EQ(rs.columns[2].element_type_name, upper);
  EXPECT_EQ((*row[2].elements)[0].data, "happy");
  EXPECT_EQ(rs.columns[3].type_name, "_BOX");
  // PostgreSQL separates box elements with a semicolon. Splitting at commas would cut this single
  // box into pieces.
  EXPECT_EQ((*row[3].elements)[0].data, "(1,1),(0,0)");
  EXPECT_EQ(rs.columns[4].element_type_name, "POINT");
  // Point arrays do use the comma, so the server puts this element in quotes. The quotes must be
  // gone from the decoded text.
  EXPECT_EQ((*row[4].elements)[0].data, "(1,2)");
}

// The tests of a TEST_P suite run only once it is instantiated; this one is given PostgreSQL alone
// because its SQL uses that server's types and casts.
INSTANTIATE_TEST_SUITE_P(Postgres, PostgresTypes, testing::Values(Driver::Postgres), testing_support::DriverLabel);

class MysqlTypes : public TypesTest {};

TEST_P(MysqlTypes, RoundTripOfCommonTypes) {
  // The explicit NULL on ts matters: depending on server settings, a TIMESTAMP column may
  // otherwise be NOT NULL and replace an inserted NULL with the current time. The UUID column type
  // is one that MariaDB has and MySQL lacks.
  CreateTable(
      "id INT PRIMARY KEY, i INT, bi BIGINT, ubi BIGINT UNSIGNED, ti TINYINT, de DECIMAL(25,5), db DOUBLE, fl FLOAT, "
      "vc VARCHAR(40), ch CHAR(3), tx TEXT, bl BLOB, vb VARBINARY(10), dt DATETIME(3), d DATE, ts TIMESTAMP(3) NULL, "
      "j JSON, en ENUM('small','large'), st SET('x','y'), bt BIT(8), yr YEAR, tm TIME, u UUID");
  // The largest unsigned BIGINT, 2^64 - 1, is passed as text because it does not fit in int64_t.
  auto [plain, bound] = InsertAndReadBack({1,
               2147483647,
               std::numeric_limits<int64_t>::min(),
               "18446744073709551615",
               -128,
               "12345678901234567890.12345",
               0.1,
               1.5,
               kText,
               "abc",
               "long text",
               Bytes{kBinary},
               Bytes{"\0z"s},
               "2024-03-01 12:34:56.789",
               "2024-02-29",
               "2024-03-01 12:34:56.789",
               "{\"b\": 1, \"a\": [1, 2]}",
               "large",
               "x,y",
               5,
               2024,
               "12:34:56",
               "A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11"});
  ASSERT_EQ(plain.rows.size(), 2u);
  ExpectSameCells(plain, bound);

  // Both results are checked against the full list, as equality between them alone would also hold
  // if both were wrong in the same way. The trace tells which protocol failed.
  for (const ResultSet* rs : {&plain, &bound}) {
    SCOPED_TRACE(rs == &plain ? "text protocol" : "prepared statement");
    // Forms to note: the number 5 stored in BIT(8) reads as the single byte 0x05, YEAR is an
    // integer, DECIMAL stays text to keep its digits, and JSON keeps its key order as MariaDB
    // stores it as text.
    CheckRow(*rs, 0,
             {{"id", "INT", ColumnKind::Int, "1"},
              {"i", "INT", ColumnKind::Int, "2147483647"},
              {"bi", "BIGINT", ColumnKind::Int, "-9223372036854775808"},
              {"ubi", "UNSIGNED BIGINT", ColumnKind::UInt, "18446744073709551615"},
              {"ti", "TINYINT", ColumnKind::Int, "-128"},
              {"de", "DECIMAL", ColumnKind::Text, "12345678901234567890.12345"},
              {"db", "DOUBLE", ColumnKind::Float, "0.1"},
              {"fl", "FLOAT", ColumnKind::Float, "1.5"},
              {"vc", "VARCHAR", ColumnKind::Text, kText},
              {"ch", "CHAR", ColumnKind::Text, "abc"},
              {"tx", "TEXT", ColumnKind::Text, "long text"},
              {"bl", "BLOB", ColumnKind::Bytes, kBinary},
              {"vb", "VARBINARY", ColumnKind::Bytes, "\0z"s},
              {"dt", "DATETIME", ColumnKind::DateTime, "2024-03-01 12:34:56.789"},
              {"d", "DATE", ColumnKind::DateTime, "2024-02-29"},
              {"ts", "TIMESTAMP", ColumnKind::DateTime, "2024-03-01 12:34:56.789"},
              {"j", "JSON", ColumnKind::Text, "{\"b\": 1, \"a\": [1, 2]}"},
              {"en", "ENUM", ColumnKind::Text, "large"},
              {"st", "SET", ColumnKind::Text, "x,y"},
              {"bt", "BIT", ColumnKind::Bytes, "\x05"},
              {"yr", "YEAR", ColumnKind::Int, "2024"},
              {"tm", "TIME", ColumnKind::Text, "12:34:56"},
              {"u", "UUID", ColumnKind::Text, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"}});
    CheckAllNullExceptFirst(*rs, 1);
    // Columns 13 and 14 are dt and d. With the fixture's connection their clock readings count as
    // UTC.
    EXPECT_EQ(rs->rows[0][13].time, (DateTime{2024, 3, 1, 12, 34, 56, 789000000, 1709296496789, 0}));
    EXPECT_EQ(rs->rows[0][14].time, (DateTime{2024, 2, 29, 0, 0, 0, 0, 1709164800000, 0}));
  }
}

TEST_P(MysqlTypes, DatesAreTextWithoutParseTime) {
  // Opens a pool of its own from a DSN without parseTime. The column still reports DATETIME as its
  // type, but its kind falls back to Text and no time is decoded.
  auto dsn = testing_support::Dsn(Driver::MySql);
  ASSERT_TRUE(dsn);
  auto pool = OpenPool(*dsn);
  ASSERT_TRUE(pool);
  // Empty arguments take the plain path. With {1} the query gains a trailing placeholder just to
  // force binding, and that third column is not checked.
  for (const Args& args : {Args{}, Args{1}}) {
    auto rs = pool->Query(testing_support::Timeout(std::chrono::seconds(10)),
                          args.empty() ? "SELECT CAST('2024-03-01 12:34:56' AS DATETIME) AS dt, CURDATE() AS d"
                                       : "SELECT CAST('2024-03-01 12:34:56' AS DATETIME) AS dt, CURDATE() AS d, ?",
                          args);
    ASSERT_TRUE(rs.ok()) << rs.error().Text();
    EXPECT_EQ(rs->columns[0].type_name, "DATETIME");
    EXPECT_EQ(rs->columns[0].kind, ColumnKind::Text);
    // CURDATE() changes from day to day, so its kind is checked and its value is not.
    EXPECT_EQ(rs->columns[1].kind, ColumnKind::Text);
    EXPECT_EQ(rs->rows[0][0].data, "2024-03-01 12:34:56");
    EXPECT_FALSE(rs->rows[0][0].time);
  }
}

TEST_P(MysqlTypes, DateTimesReadInTheDsnZone) {
  // The zone name is URL-encoded in the DSN: %2F stands for the slash in Europe/Berlin.
  auto dsn = testing_support::Dsn(Driver::MySql, "parseTime=true&loc=Europe%2FBerlin");
  ASSERT_TRUE(dsn);
  auto pool = OpenPool(*dsn);
  ASSERT_TRUE(pool);
  // Noon is read once in summer (UTC+2) and once in winter (UTC+1), so a fixed offset would get
  // one of them wrong by an hour. The zero date has no check beyond not failing the query.
  auto rs = pool->Query(testing_support::Timeout(std::chrono::seconds(10)),
                        "SELECT CAST('2024-07-01 12:00:00' AS DATETIME) AS summer, "
                        "CAST('2024-01-01 12:00:00' AS DATETIME) AS winter, CAST('0000-00-00' AS DATE) AS zero",
                        {});
  ASSERT_TRUE(rs.ok()) << rs.error().Text();
  ASSERT_TRUE(rs->rows[0][0].time);
  EXPECT_EQ(rs->rows[0][0].time->hour, 12);
  EXPECT_EQ(rs->rows[0][0].time->unix_millis, 1719828000000);  // 10:00 UTC
  ASSERT_TRUE(rs->rows[0][1].time);
  EXPECT_EQ(rs->rows[0][1].time->unix_millis, 1704106800000);  // 11:00 UTC
}

TEST_P(MysqlTypes, ExpressionsHaveTheirTypes) {
  // The literals pick the types: 2.5 is an exact DECIMAL, while the exponent in 1.5e0 makes a
  // DOUBLE.
  ResultSet rs = Select("SELECT 1 AS one, 'x' AS s, NULL AS n, 2.5 AS num, 1.5e0 AS dbl, CAST(1 AS UNSIGNED) AS u");
  ASSERT_EQ(rs.columns.size(), 6u);
  EXPECT_EQ(rs.columns[0].kind, ColumnKind::Int);
  EXPECT_EQ(rs.columns[1].type_name, "VARCHAR");
  EXPECT_TRUE(rs.rows[0][2].null);
  EXPECT_EQ(rs.columns[3].type_name, "DECIMAL");
  EXPECT_EQ(rs.rows[0][3].data, "2.5");
  EXPECT_EQ(rs.columns[4].type_name, "DOUBLE");
  EXPECT_EQ(rs.rows[0][4].data, "1.5");
  EXPECT_EQ(rs.columns[5].kind, ColumnKind::UInt);
}

INSTANTIATE_TEST_SUITE_P(MySql, MysqlTypes, testing::Values(Driver::MySql), testing_support::DriverLabel);

// Tests that hold for both servers. Each runs once per driver, and IsMysql() picks the column
// types or the expected result where the two differ.
class BothTypes : public SqlTest {};

TEST_P(BothTypes, LongValuesAreReadCompletely) {
  // The LONG types are needed because MySQL's TEXT and BLOB end at 65535 bytes, well below the
  // 300000 and 1048576 bytes stored here.
  CreateTable(IsMysql() ? "id INT, t LONGTEXT, b LONGBLOB" : "id int4, t text, b bytea");
  std::string text(300000, 'x');
  // Marks every 1000th character with a letter that moves on from 'a' to 'z' and starts over after
  // 26000 characters, so a lost or swapped chunk changes the text.
  for (size_t i = 0; i < text.size(); i += 1000) text[i] = static_cast<char>('a' + i / 1000 % 26);
  std::string bytes(1 << 20, '\0');
  // 7 and 256 share no factor, so each run of 256 bytes contains every byte value once, NUL
  // included.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 256);
  Run("INSERT INTO " + table_ + " VALUES (?, ?, ?)", {1, text, Bytes{bytes}});
  for (const Args& args : {Args{}, Args{1}}) {
    ResultSet rs = Select("SELECT t, b FROM " + table_ + (args.empty() ? "" : " WHERE id = ?"), args);
    ASSERT_EQ(rs.rows.size(), 1u);
    EXPECT_EQ(rs.rows[0][0].data, text);
    EXPECT_EQ(rs.rows[0][1].data.size(), bytes.size());
    // Wrapped in EXPECT_TRUE so that a mismatch does not print a megabyte of binary data; the size
    // check above already reports a truncated value.
    EXPECT_TRUE(rs.rows[0][1].data == bytes);
  }
}

TEST_P(BothTypes, ValuesThatLookLikeSqlTravelAsData) {
  CreateTable(IsMysql() ? "id INT, v VARCHAR(200)" : "id int4, v varchar(200)");
  // Each string would end a literal, open a comment or look like a placeholder if it were pasted
  // into the statement.
  const std::vector<std::string> hostile = {"'; DROP TABLE " + table_ + "; --",
                                            "Robert'); DROP TABLE Students;--",
                                            "\\'; SELECT 1; --",
                                            "? $1 '' \"\" `x`",
                                            "\" OR \"\"=\"",
                                            "1 OR 1=1",
                                            "/* ? */ --"};
  for (size_t i = 0; i < hostile.size(); ++i) {
    Run("INSERT INTO " + table_ + " (id, v) VALUES (?, ?)", {static_cast<int>(i), hostile[i]});
  }
  // Looks the values up after all inserts are done, so damage from a later insert is noticed too.
  // The id equals the index in the list, which shows that the condition matched exactly its own
  // row.
  for (size_t i = 0; i < hostile.size(); ++i) {
    ResultSet rs = Select("SELECT id, v FROM " + table_ + " WHERE v = ?", {hostile[i]});
    ASSERT_EQ(rs.rows.size(), 1u) << hostile[i];
    EXPECT_EQ(rs.rows[0][0].data, std::to_string(i));
    EXPECT_EQ(rs.rows[0][1].data, hostile[i]);
  }
  // Seven rows must remain: the table was neither dropped nor given extra rows.
  EXPECT_EQ(Count(*pool_), static_cast<int64_t>(hostile.size()));
}

TEST_P(BothTypes, PlaceholdersAreRewrittenForTheDriver) {
  // Just the first and third question marks are placeholders; the others sit in a string literal
  // and a comment. PostgreSQL numbering must skip those, giving $1 and $2, and MySQL text stays
  // unchanged.
  std::string sql = "SELECT ? AS a, '?' AS b, ? AS c -- ?";
  EXPECT_EQ(pool_->Rebind(sql), IsMysql() ? sql : "SELECT $1 AS a, '?' AS b, $2 AS c -- ?");
  ResultSet rs = Select(sql, {7, "seven"});
  ASSERT_EQ(rs.rows.size(), 1u);
  EXPECT_EQ(rs.rows[0][0].data, "7");
  EXPECT_EQ(rs.rows[0][1].data, "?");
  EXPECT_EQ(rs.rows[0][2].data, "seven");
}

TEST_P(BothTypes, ArgumentsThatCannotBind) {
  auto ctx = testing_support::Timeout(std::chrono::seconds(10));
  // Calls to the pool need Rebind, whereas Select accepts question marks for either driver. The
  // error counts arguments from 1.
  auto map_arg = pool_->Query(ctx, pool_->Rebind("SELECT ?"), {Value(Map{{"a", 1}})});
  ASSERT_FALSE(map_arg.ok());
  EXPECT_NE(map_arg.error().Text().find("argument 1: object values cannot be bound; bind their JSON text"),
            std::string::npos)
      << map_arg.error().Text();
  auto list_arg = pool_->Query(ctx, pool_->Rebind("SELECT ?"), {Value(List{1, 2})});
  EXPECT_FALSE(list_arg.ok());
  if (IsMysql()) {
    auto count = pool_->Query(ctx, "SELECT ?, ?", {1});
    ASSERT_FALSE(count.ok());
    EXPECT_NE(count.error().Text().find("expected 2 arguments, got 1"), std::string::npos) << count.error().Text();
    // MySQL text keeps a NUL byte.
    auto nul = pool_->Query(ctx, "SELECT ?", {"a\0b"s});
    ASSERT_TRUE(nul.ok()) << nul.error().Text();
    EXPECT_EQ(nul->rows[0][0].data, "a\0b"s);
  } else {
    // PostgreSQL text cannot hold NUL; it must not be cut silently.
    auto nul = pool_->Query(ctx, "SELECT $1::text", {"a\0b"s});
    ASSERT_FALSE(nul.ok());
    EXPECT_NE(nul.error().Text().find("NUL"), std::string::npos);
  }
  // None of this cost the pool its connection.
  EXPECT_EQ(pool_->Stats().open, 1);
}

TEST_P(BothTypes, DatabaseErrorsKeepTheConnection) {
  auto ctx = testing_support::Timeout(std::chrono::seconds(10));
  auto r = pool_->Query(ctx, "SELECT * FROM " + table_ + "_missing", {});
  ASSERT_FALSE(r.ok());
  // As gives a null pointer when the error holds no DatabaseError, so this is asserted before the
  // fields are read.
  const auto* db = errors::As<DatabaseError>(r.error());
  ASSERT_NE(db, nullptr) << r.error().Text();
  // Each server has its own SQLSTATE for a missing table. The numeric code is checked for MySQL
  // alone, since PostgreSQL reports none.
  EXPECT_EQ(db->SqlState(), IsMysql() ? "42S02" : "42P01");
  if (IsMysql()) {
    EXPECT_EQ(db->Number(), 1146);
  }
  EXPECT_NE(r.error().Text().find(table_ + "_missing"), std::string::npos) << r.error().Text();
  auto again = pool_->Query(ctx, "SELECT 1", {});
  ASSERT_TRUE(again.ok()) << again.error().Text();
  // Still one open connection after an error and a successful query: the failed statement did not
  // make the pool open another.
  EXPECT_EQ(pool_->Stats().open, 1);
}

INSTANTIATE_TEST_SUITE_P(Drivers, BothTypes, testing::Values(Driver::MySql, Driver::Postgres),
                         testing_support::DriverLabel);

}  // namespace
}  // namespace quillmar::sql
