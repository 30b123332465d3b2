/*
 * Checks how a cell of a SQL result becomes a Value, by the column's type name or else by the kind
 * the client reports, and how whole result sets become lists of maps. Small helpers build cells,
 * and two tables feed them to ScanValue: one for single values, one for arrays, whose elements
 * follow the rule of their own type. The remaining tests cover the date-time record in a zone
 * other than UTC and the full Scan, with duplicate columns, no rows and a value that fails. The
 * result sets are built by hand, so no database is needed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/log.h"
#include "mysql/logic_row_scanner.h"

namespace quillmar::mysql {
namespace {

using sql::ColumnKind;

// A default-built cell counts as SQL NULL; the helpers below pass false first to mark a value that
// is present, so Text("") is an empty string and not a null.
sql::Cell Null() { return sql::Cell{}; }
sql::Cell Text(std::string data) { return sql::Cell{false, std::move(data), std::nullopt}; }
// The text is left empty by default, so a case built this way can pass only if the scanner reads
// the instant itself.
sql::Cell Time(sql::DateTime t, std::string data = "") { return sql::Cell{false, std::move(data), t}; }

sql::DateTime March5() { return sql::MakeDateTime(2024, 3, 5, 7, 8, 9, 0, sql::TimeZone::Utc()); }

// The record expected for March5(). `milli` counts milliseconds since 1970 in UTC: midnight of
// that day is 1709596800 seconds, and adding 7 * 3600 + 8 * 60 + 9 = 25689 gives 1709622489, times
// 1000.
const Value kMarch5 = Map{{"year", 2024},
                          {"month", 3},
                          {"day", 5},
                          {"hour", 7},
                          {"minute", 8},
                          {"second", 9},
                          {"milli", int64_t{1709622489000}},
                          {"date", "2024-03-05"},
                          {"datetime", "2024-03-05 07:08:09"}};

struct ScanCase {
  std::string name;
  std::string type_name;
  ColumnKind kind;
  sql::Cell cell;
  // An optional that holds Value() means that a null is expected, which is a different outcome
  // from a refused value.
  std::optional<Value> want;  // empty: the value must be refused
};

class RowScannerRuleTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(RowScannerRuleTest, ReadsByTypeName) {
  const ScanCase& c = GetParam();
  auto v = rowScanner::ScanValue(sql::ColumnInfo{"col", c.type_name, c.kind}, c.cell);
  if (!c.want) {
    // GoogleTest evaluates the streamed text only on failure, so *v is read here only if a value
    // did come back.
    EXPECT_FALSE(v.ok()) << json::ToString(*v);
    return;
  }
  ASSERT_TRUE(v.ok()) << v.error().Text();
  // The kind is checked apart from the value, so that digits kept as text and the same digits read
  // as a number show up as a clear difference.
  EXPECT_EQ(v->kind(), c.want->kind()) << json::ToString(*v);
  EXPECT_EQ(*v, *c.want) << json::ToString(*v);
}

// Expected for both a null and an empty UUID cell. The other null cells in the table give a null
// value, so for this type the result does not tell NULL from empty.
const std::string kZeroUuid = "00000000-0000-0000-0000-000000000000";

// Type names are matched whole and in either case: INTERVAL, POINT and INT4RANGE contain INT and
// still come out as text. POINT also shows the fallback on the kind, giving text for
// ColumnKind::Text and Bytes for ColumnKind::Bytes. An unsigned 18446744073709551615 is above the
// int64 maximum of 9223372036854775807 and is kept as its digits, while 4294967295 fits and
// becomes a number. Decimals stay text, so 0.10 keeps its last zero. Binary samples give
// std::string an explicit length, because a zero byte would otherwise end the literal early.
INSTANTIATE_TEST_SUITE_P(
    Rules, RowScannerRuleTest,
    ::testing::Values(
        // Date-times.
        ScanCase{"TimestampNull", "TIMESTAMP", ColumnKind::DateTime, Null(), Value()},
        ScanCase{"TimestamptzRecord", "TIMESTAMPTZ", ColumnKind::DateTime, Time(March5()), kMarch5},
        ScanCase{"LowerCaseTypeName", "timestamp", ColumnKind::DateTime, Time(March5()), kMarch5},
        ScanCase{"TimestampWithoutInstantFails", "TIMESTAMP", ColumnKind::Text, Text("2024-03-05 07:08:09"),
                 std::nullopt},
        ScanCase{"PgInfinityFails", "TIMESTAMP", ColumnKind::DateTime, Text("infinity"), std::nullopt},
        ScanCase{"DatetimeByKind", "DATETIME", ColumnKind::DateTime, Time(March5()), kMarch5},
        ScanCase{"DatetimeNull", "DATETIME", ColumnKind::DateTime, Null(), Value()},
        ScanCase{"MysqlDatetimeWithoutParseTimeFails", "DATETIME", ColumnKind::Text, Text("2024-03-05 07:08:09"),
                 std::nullopt},
        ScanCase{"DateRecord", "DATE", ColumnKind::DateTime,
                 Time(sql::MakeDateTime(2024, 3, 5, 0, 0, 0, 0, sql::TimeZone::Utc())),
                 Map{{"year", 2024},
                     {"month", 3},
                     {"day", 5},
                     {"hour", 0},
                     {"minute", 0},
                     {"second", 0},
                     {"milli", int64_t{1709596800000}},
                     {"date", "2024-03-05"},
                     {"datetime", "2024-03-05 00:00:00"}}},
        // UUID.
        ScanCase{"UuidNullIsZero", "UUID", ColumnKind::Text, Null(), kZeroUuid},
        ScanCase{"UuidEmptyIsZero", "UUID", ColumnKind::Text, Text(""), kZeroUuid},
        ScanCase{"UuidLowerCased", "UUID", ColumnKind::Text, Text("A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11"),
                 "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
        ScanCase{"UuidHexDigitsOnly", "UUID", ColumnKind::Text, Text("a0eebc999c0b4ef8bb6d6bb9bd380a11"),
                 "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
        ScanCase{"UuidBraces", "uuid", ColumnKind::Text, Text("{a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11}"),
                 "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
        ScanCase{"UuidRawBytes", "UUID", ColumnKind::Bytes,
                 Text(std::string("\xa0\xee\xbc\x99\x9c\x0b\x4e\xf8\xbb\x6d\x6b\xb9\xbd\x38\x0a\x11", 16)),
                 "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
        ScanCase{"UuidGarbageFails", "UUID", ColumnKind::Text, Text("not-a-uuid"), std::nullopt},
        // JSON.
        ScanCase{"JsonObjectParsed", "JSON", ColumnKind::Text, Text("{\"a\":[1,\"x\"]}"), Map{{"a", List{1.0, "x"}}}},
        ScanCase{"JsonbArrayParsed", "JSONB", ColumnKind::Text, Text("[true, null]"), List{true, Value()}},
        ScanCase{"JsonScalarText", "JSON", ColumnKind::Text, Text("\"hi\""), "hi"},
        ScanCase{"JsonNull", "JSON", ColumnKind::Text, Null(), Value()},
        ScanCase{"JsonInvalidFails", "JSON", ColumnKind::Text, Text("{broken"), std::nullopt},
        // Text types.
        ScanCase{"Varchar", "VARCHAR", ColumnKind::Text, Text("abc"), "abc"},
        ScanCase{"VarcharNull", "VARCHAR", ColumnKind::Text, Null(), Value()},
        ScanCase{"NoTypeName", "", ColumnKind::Text, Text("x"), "x"},
        ScanCase{"Enum", "ENUM", ColumnKind::Text, Text("small"), "small"},
        ScanCase{"TextThatLooksNumeric", "TEXT", ColumnKind::Text, Text("0012"), "0012"},
        // INT and FLOAT by name.
        ScanCase{"Int", "INT", ColumnKind::Int, Text("42"), int64_t{42}},
        ScanCase{"Int8Min", "INT8", ColumnKind::Int, Text("-9223372036854775808"),
                 int64_t{std::numeric_limits<int64_t>::min()}},
        ScanCase{"IntNull", "BIGINT", ColumnKind::Int, Null(), Value()},
        ScanCase{"IntGarbageFails", "INT4", ColumnKind::Text, Text("1 day"), std::nullopt},
        // Names that merely contain INT or FLOAT are not numbers.
        ScanCase{"IntervalIsNotReadAsAnInteger", "INTERVAL", ColumnKind::Text, Text("1 day 02:00:00"),
                 "1 day 02:00:00"},
        ScanCase{"PointIsNotReadAsAnInteger", "POINT", ColumnKind::Text, Text("(1,2)"), "(1,2)"},
        ScanCase{"IntRangeIsNotReadAsAnInteger", "INT4RANGE", ColumnKind::Text, Text("[1,5)"), "[1,5)"},
        ScanCase{"UserTypeNamedWithIntIsText", "PAINT_COLOR", ColumnKind::Text, Text("red"), "red"},
        ScanCase{"MariadbPointIsBinary", "POINT", ColumnKind::Bytes, Text(std::string("\x01\x00", 2)),
                 Bytes{std::string("\x01\x00", 2)}},
        ScanCase{"UnsignedBeyondInt64IsItsDigits", "UNSIGNED BIGINT", ColumnKind::UInt, Text("18446744073709551615"),
                 "18446744073709551615"},
        ScanCase{"UnsignedInRangeIsANumber", "UNSIGNED INT", ColumnKind::UInt, Text("4294967295"), int64_t{4294967295}},
        ScanCase{"Float8", "FLOAT8", ColumnKind::Float, Text("1.5"), 1.5},
        ScanCase{"FloatNull", "FLOAT", ColumnKind::Float, Null(), Value()},
        ScanCase{"FloatGarbageFails", "FLOAT4", ColumnKind::Text, Text("abc"), std::nullopt},
        // Everything else by the kind the client proposes.
        ScanCase{"DecimalExactText", "DECIMAL", ColumnKind::Text, Text("12345678901234567890.123456789"),
                 "12345678901234567890.123456789"},
        ScanCase{"NumericExactText", "NUMERIC", ColumnKind::Text, Text("0.10"), "0.10"},
        ScanCase{"TimeText", "TIME", ColumnKind::Text, Text("07:08:09"), "07:08:09"},
        ScanCase{"DoubleNumber", "DOUBLE", ColumnKind::Float, Text("-2.25"), -2.25},
        ScanCase{"YearNumber", "YEAR", ColumnKind::Int, Text("2024"), int64_t{2024}},
        ScanCase{"BoolTrue", "BOOL", ColumnKind::Bool, Text("t"), true},
        ScanCase{"BoolFalse", "BOOL", ColumnKind::Bool, Text("f"), false},
        ScanCase{"BinaryIsBytes", "BYTEA", ColumnKind::Bytes, Text(std::string("\x00\xff", 2)),
                 Bytes{std::string("\x00\xff", 2)}},
        ScanCase{"OtherNull", "NUMERIC", ColumnKind::Text, Null(), Value()}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return info.param.name; });

// Builds an array cell; nested calls give more dimensions. An empty list still sets `elements`, to
// a pointer to an empty vector, which tells an empty array from a cell that has no elements
// attached, such as Text("{1}").
sql::Cell Array(std::vector<sql::Cell> elements) {
  sql::Cell cell{false, "", std::nullopt};
  cell.elements = std::make_shared<const std::vector<sql::Cell>>(std::move(elements));
  return cell;
}

struct ArrayCase {
  std::string name;
  std::string element_type;
  ColumnKind element_kind;
  sql::Cell cell;
  std::optional<Value> want;  // empty: the value must be refused
};

class RowScannerArrayTest : public ::testing::TestWithParam<ArrayCase> {};

TEST_P(RowScannerArrayTest, ReadsEachElementByItsTypesRule) {
  const ArrayCase& c = GetParam();
  // For INT4 this makes a column of type `_INT4`, the way PostgreSQL names its array types, with
  // the element type and kind carried beside it.
  sql::ColumnInfo column{"arr", "_" + c.element_type, ColumnKind::Array, c.element_type, c.element_kind};
  auto v = rowScanner::ScanValue(column, c.cell);
  if (!c.want) {
    EXPECT_FALSE(v.ok()) << json::ToString(*v);
    return;
  }
  ASSERT_TRUE(v.ok()) << v.error().Text();
  EXPECT_EQ(json::ToString(*v), json::ToString(*c.want));
}

// A null array gives a null value and an empty one an empty list. Null elements stay null in their
// place, while the text `NULL` remains an ordinary string. Elements of a type without a rule, such
// as INTERVAL or the user type MOOD, stay text. One bad element refuses the whole array. Two
// dimensions become a list of lists; the case nested seven deep is refused.
INSTANTIATE_TEST_SUITE_P(
    Arrays, RowScannerArrayTest,
    ::testing::Values(
        ArrayCase{"Int4", "INT4", ColumnKind::Int, Array({Text("1"), Null(), Text("-3")}),
                  List{int64_t{1}, Value(), int64_t{-3}}},
        ArrayCase{"Null", "INT4", ColumnKind::Int, Null(), Value()},
        ArrayCase{"Empty", "INT8", ColumnKind::Int, Array({}), List{}},
        ArrayCase{"Float8", "FLOAT8", ColumnKind::Float, Array({Text("1.5"), Text("-0.25")}), List{1.5, -0.25}},
        ArrayCase{"Bool", "BOOL", ColumnKind::Bool, Array({Text("t"), Text("f")}), List{true, false}},
        ArrayCase{"Text", "TEXT", ColumnKind::Text, Array({Text("a b"), Text("NULL"), Null()}),
                  List{"a b", "NULL", Value()}},
        ArrayCase{"NumericExactText", "NUMERIC", ColumnKind::Text, Array({Text("0.10")}), List{"0.10"}},
        ArrayCase{"Jsonb", "JSONB", ColumnKind::Text, Array({Text("{\"a\": 1}"), Text("[2]")}),
                  List{Map{{"a", 1.0}}, List{2.0}}},
        ArrayCase{"Uuid", "UUID", ColumnKind::Text, Array({Text("A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11")}),
                  List{"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"}},
        ArrayCase{"Timestamp", "TIMESTAMP", ColumnKind::DateTime, Array({Time(March5()), Null()}),
                  List{kMarch5, Value()}},
        ArrayCase{"Bytea", "BYTEA", ColumnKind::Bytes, Array({Text(std::string("\x00\xff", 2))}),
                  List{Bytes{std::string("\x00\xff", 2)}}},
        ArrayCase{"TypeWithoutRuleIsText", "INTERVAL", ColumnKind::Text, Array({Text("1 day")}), List{"1 day"}},
        ArrayCase{"EnumOfAUserTypeIsText", "MOOD", ColumnKind::Text, Array({Text("happy")}), List{"happy"}},
        ArrayCase{"TwoDimensions", "INT4", ColumnKind::Int,
                  Array({Array({Text("1"), Text("2")}), Array({Text("3"), Text("4")})}),
                  List{List{int64_t{1}, int64_t{2}}, List{int64_t{3}, int64_t{4}}}},
        ArrayCase{"BadElementFails", "INT4", ColumnKind::Int, Array({Text("x")}), std::nullopt},
        ArrayCase{"TooDeepFails", "INT4", ColumnKind::Int,
                  Array({Array({Array({Array({Array({Array({Array({Text("1")})})})})})})}), std::nullopt},
        ArrayCase{"WithoutElementsFails", "INT4", ColumnKind::Int, Text("{1}"), std::nullopt}),
    [](const ::testing::TestParamInfo<ArrayCase>& info) { return info.param.name; });

TEST(DateTimeRecordTest, KeepsTheWallClockOfTheValuesZone) {
  auto zone = sql::TimeZone::Load("America/New_York");
  ASSERT_TRUE(zone.ok()) << zone.error().Text();
  // 23:30 on 31 December in New York is already the next year in UTC.
  Value record = DateTimeRecord(sql::MakeDateTime(1969, 12, 31, 23, 30, 0, 0, *zone));
  EXPECT_EQ(*record.Member("year"), Value(1969));
  EXPECT_EQ(*record.Member("datetime"), Value("1969-12-31 23:30:00"));
  // New York is five hours behind UTC on this date, so 23:30 there is 04:30 on 1 January 1970 in
  // UTC, which is 16200000 milliseconds after the epoch. The year and the datetime text still show
  // the local side, 1969.
  EXPECT_EQ(*record.Member("milli"), Value(int64_t{(4 * 3600 + 30 * 60) * 1000}));
}

TEST(RowScannerTest, BuildsOneMapPerRowAndTheLaterDuplicateWins) {
  sql::ResultSet rs;
  // Two columns are named `id`. The later one wins, so the first row ends up with 10 and not 1.
  // The NULL name of the second row stays in its map as a null value and is not left out.
  rs.columns = {{"id", "INT", ColumnKind::Int}, {"name", "VARCHAR", ColumnKind::Text}, {"id", "INT", ColumnKind::Int}};
  rs.rows = {{Text("1"), Text("a"), Text("10")}, {Text("2"), Null(), Text("20")}};
  auto rows = rowScanner().Scan(Context::Background(), rs);
  ASSERT_TRUE(rows.ok()) << rows.error().Text();
  EXPECT_EQ(Value(*rows), Value(List{Map{{"id", 10}, {"name", "a"}}, Map{{"id", 20}, {"name", Value()}}}));
}

TEST(RowScannerTest, NoRowsGiveAnEmptyList) {
  sql::ResultSet rs;
  rs.columns = {{"id", "INT", ColumnKind::Int}};
  auto rows = rowScanner().Scan(Context::Background(), rs);
  ASSERT_TRUE(rows.ok());
  EXPECT_TRUE(rows->empty());
}

TEST(RowScannerTest, ABadValueFailsTheWholeScanWithTheFixedText) {
  std::string logged;
  // The sink refers to the local `logged`, so it must be removed before this function returns.
  // That is done straight after the scan, ahead of the first ASSERT, since a failing ASSERT
  // returns early.
  log::SetSink([&logged](std::string_view line) { logged += std::string(line); });
  sql::ResultSet rs;
  rs.columns = {{"doc", "JSON", ColumnKind::Text}};
  // The first row is valid, so the test also shows that rows already read are not handed back when
  // a later one fails.
  rs.rows = {{Text("{}")}, {Text("{nope")}};
  auto rows = rowScanner().Scan(Context::Background(), rs);
  log::SetSink({});
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error().Text(), "an error had occurred - sql");
  // The column name is looked for in the log, because the text given to the caller does not carry
  // it.
  EXPECT_NE(logged.find("SQL error had occurred: sql: Scan error on column `doc`"), std::string::npos) << logged;
}

}  // namespace
}  // namespace quillmar::mysql
