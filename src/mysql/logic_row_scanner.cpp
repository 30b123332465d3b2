/*
 * Converts the cells of a result set, which arrive mostly as text, into typed values, and each row
 * into a map keyed by column name. Scan walks rows and columns and hands each cell to ScanValue,
 * which picks a rule by column kind and type name and falls back to ByKind. Arrays come back to
 * ScanValue element by element through ArrayValue. The helpers return detailed errors, and Scan
 * alone passes them through ParseSqlError, so a direct caller of ScanValue sees the detail.
 */
#include "mysql/logic_row_scanner.h"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "common/json.h"
#include "mysql/sql_exec_error.h"

namespace quillmar::mysql {

namespace {

constexpr std::string_view kZeroUuid = "00000000-0000-0000-0000-000000000000";

// Changes ASCII letters only, whatever the locale, so type names can be compared with upper-case
// literals.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

Error ScanError(const sql::ColumnInfo& column, std::string_view what) {
  return errors::New(
      fmt::format("sql: Scan error on column `{}` of type `{}`: {}", column.name, column.type_name, what));
}

// The leading plus is removed because from_chars does not accept one. The whole text must be used
// up: `+12` gives 12, while `12a`, an empty text and 9223372036854775808 (one above the int64
// maximum) give nothing.
std::optional<int64_t> ParseInt64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Takes a std::string because strtod needs a terminated text. Comparing `end` with the full size
// refuses trailing characters: `1e3` gives 1000, `1.5x` gives nothing.
std::optional<double> ParseDouble(const std::string& s) {
  if (s.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  return v;
}

Result<Value> Int(const sql::ColumnInfo& column, const sql::Cell& cell) {
  auto v = ParseInt64(cell.data);
  if (!v)
    return ScanError(column, fmt::format("converting \"{}\" to an int64: invalid syntax or out of range", cell.data));
  return Value(*v);
}

Result<Value> Double(const sql::ColumnInfo& column, const sql::Cell& cell) {
  auto v = ParseDouble(cell.data);
  if (!v) return ScanError(column, fmt::format("converting \"{}\" to a float64: invalid syntax", cell.data));
  return Value(*v);
}

Result<Value> Time(const sql::ColumnInfo& column, const sql::Cell& cell) {
  // No instant: MySQL without time parsing, or PostgreSQL's infinity.
  if (!cell.time) return ScanError(column, fmt::format("unsupported date-time value \"{}\"", cell.data));
  return DateTimeRecord(*cell.time);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// The canonical form of a UUID given as 16 raw bytes, 32 hex digits, the dashed
/// form, the dashed form in braces or as a URN.
std::optional<std::string> CanonicalUuid(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // The length alone selects the form. Sixteen bytes are taken as raw, so any content is accepted
  // and no digit check is needed.
  if (s.size() == 16) {
    // The bytes must be unsigned: a negative char would give a negative index into kHex. Byte 0xAB
    // splits into 10 and 11 and is written as `ab`.
    for (unsigned char b : s) {
      hex.push_back(kHex[b >> 4]);
      hex.push_back(kHex[b & 15]);
    }
  } else {
    // Wrappers are peeled down to the dashed form: 45 characters less the 9 of the prefix leave
    // 36, and 38 less two braces leave 36 as well.
    if (s.size() == 45 && (s.substr(0, 9) == "urn:uuid:" || s.substr(0, 9) == "URN:UUID:")) s.remove_prefix(9);
    if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
    if (s.size() == 36) {
      for (size_t i = 0; i < s.size(); ++i) {
        // Fails both on a missing dash and on a dash elsewhere. With the four dashes gone, 32 of
        // the 36 characters remain.
        bool dash_pos = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash_pos != (s[i] == '-')) return std::nullopt;
        if (!dash_pos) hex.push_back(s[i]);
      }
    } else if (s.size() == 32) {
      hex.assign(s);
    } else {
      return std::nullopt;
    }
    // Checks and lower-cases each digit in one step. Every path that gets past here holds exactly
    // 32 digits, which the fixed cuts of 8, 4, 4, 4 and 12 below rely on.
    for (char& c : hex) {
      int d = HexDigit(c);
      if (d < 0) return std::nullopt;
      c = kHex[d];
    }
  }
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20));
}

bool IsTextType(const std::string& type) {
  return type.empty() || type == "SET" || type == "CHAR" || type == "TEXT" || type == "VARCHAR" || type == "ENUM";
}

// Signed integer types by their exact names: a name that merely contains INT
// (INTERVAL, POINT, INT4RANGE, _INT4, a user type) is something else. Unsigned
// MySQL integers go by their kind, which keeps values beyond int64 as digits.
bool IsIntType(const std::string& type) {
  return type == "INT" || type == "INTEGER" || type == "TINYINT" || type == "SMALLINT" || type == "MEDIUMINT" ||
         type == "BIGINT" || type == "INT2" || type == "INT4" || type == "INT8";
}

bool IsFloatType(const std::string& type) { return type == "FLOAT" || type == "FLOAT4" || type == "FLOAT8"; }

// Expects a non-null cell: ScanValue has dealt with nulls by the time it calls this.
Result<Value> ByKind(const sql::ColumnInfo& column, const sql::Cell& cell) {
  switch (column.kind) {
    case sql::ColumnKind::Int:
      return Int(column, cell);
    case sql::ColumnKind::UInt: {
      // The value type of one column can therefore differ by row: 42 comes back as an integer,
      // 18446744073709551615 as text.
      if (auto v = ParseInt64(cell.data)) return Value(*v);
      // Beyond the signed range: the exact digits, as text.
      uint64_t u = 0;
      auto [ptr, ec] = std::from_chars(cell.data.data(), cell.data.data() + cell.data.size(), u);
      if (ec != std::errc() || ptr != cell.data.data() + cell.data.size() || cell.data.empty()) {
        return ScanError(column, fmt::format("converting \"{}\" to a uint64: invalid syntax", cell.data));
      }
      return Value(cell.data);
    }
    case sql::ColumnKind::Float:
      return Double(column, cell);
    case sql::ColumnKind::Bool:
      if (cell.data == "t" || cell.data == "true" || cell.data == "1") return Value(true);
      if (cell.data == "f" || cell.data == "false" || cell.data == "0") return Value(false);
      return ScanError(column, fmt::format("converting \"{}\" to a bool: invalid syntax", cell.data));
    case sql::ColumnKind::Bytes:
      return Value(Bytes{cell.data});
    case sql::ColumnKind::DateTime:
      return Time(column, cell);
    case sql::ColumnKind::Text:
      break;
    case sql::ColumnKind::Array:
      return ScanError(column, "array value without its elements");
  }
  return Value(cell.data);
}

// An array as a list of its elements, each read by the element type's rule; a
// multi-dimensional array as nested lists. Walks the cells with its own stack.
Result<Value> ArrayValue(const sql::ColumnInfo& column, const sql::Cell& cell) {
  if (!cell.elements) return ScanError(column, "array value without its elements");
  // Elements carry the array column's own name, so an error in one of them still points to the
  // column.
  const sql::ColumnInfo element_column{column.name, column.element_type_name, column.element_kind};
  struct Frame {
    const std::vector<sql::Cell>* cells;
    size_t next = 0;
    List out{};
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{cell.elements.get()});
  for (;;) {
    // This reference is valid only until the stack grows or shrinks; each push or pop below is
    // followed by `continue` or a return before `top` could be used again.
    Frame& top = stack.back();
    // A finished frame becomes a value and joins its parent's list. For {{1,2},{3}} the inner
    // frame yields [1, 2], the outer one takes it and opens the next, and the end is [[1, 2],
    // [3]]. An empty array finishes at once as an empty list.
    if (top.next == top.cells->size()) {
      Value done(std::move(top.out));
      stack.pop_back();
      if (stack.empty()) return done;
      stack.back().out.push_back(std::move(done));
      continue;
    }
    const sql::Cell& element = (*top.cells)[top.next++];
    if (element.elements) {
      // The stack size is the current depth, so testing it before the push allows exactly
      // kMaxArrayDepth levels.
      if (stack.size() >= static_cast<size_t>(sql::kMaxArrayDepth)) {
        return ScanError(column, fmt::format("array nested deeper than {} levels", sql::kMaxArrayDepth));
      }
      stack.push_back(Frame{element.elements.get()});
      continue;
    }
    // Null elements follow the element type's rule too: null in an integer array, the zero UUID in
    // a UUID array.
    auto value = rowScanner::ScanValue(element_column, element);
    if (!value.ok()) return value.error();
    top.out.push_back(std::move(value).value());
  }
}

}  // namespace

// Month, day and time parts are padded to two digits and the year is not: year 2024, month 3, day
// 5 gives `2024-03-05`. `milli` holds the full epoch count, not the millisecond part of the
// second.
Value DateTimeRecord(const sql::DateTime& t) {
  return Map{
      {"year", Value(t.year)},
      {"month", Value(t.month)},
      {"day", Value(t.day)},
      {"hour", Value(t.hour)},
      {"minute", Value(t.minute)},
      {"second", Value(t.second)},
      {"milli", Value(t.unix_millis)},
      {"date", Value(fmt::format("{}-{:02}-{:02}", t.year, t.month, t.day))},
      {"datetime",
       Value(fmt::format("{}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second))},
  };
}

// The order of the tests matters. Arrays are recognised by kind before their type name is looked
// at, and the types with their own null or parsing rule come before the shared null test.
Result<Value> rowScanner::ScanValue(const sql::ColumnInfo& column, const sql::Cell& cell) {
  if (column.kind == sql::ColumnKind::Array) {
    if (cell.null) return Value();
    return ArrayValue(column, cell);
  }
  const std::string type = Upper(column.type_name);
  if (type == "TIMESTAMP" || type == "TIMESTAMPTZ") {
    if (cell.null) return Value();
    return Time(column, cell);
  }
  if (type == "UUID") {
    // Has to stand before the general null test, since a null UUID becomes the zero UUID and not a
    // null value.
    if (cell.null || cell.data.empty()) return Value(std::string(kZeroUuid));
    auto uuid = CanonicalUuid(cell.data);
    if (!uuid) return ScanError(column, fmt::format("invalid UUID \"{}\"", cell.data));
    return Value(std::move(*uuid));
  }
  if (type == "JSON" || type == "JSONB") {
    if (cell.null) return Value();
    auto parsed = json::Parse(cell.data);
    if (!parsed.ok()) return ScanError(column, parsed.error().Text());
    return std::move(parsed).value();
  }
  // From here on the cell has data; Int, Double, Time and ByKind do not test for null themselves.
  if (cell.null) return Value();
  if (IsTextType(type)) return Value(cell.data);
  if (IsIntType(type)) return Int(column, cell);
  if (IsFloatType(type)) return Double(column, cell);
  // MySQL dates read without time parsing (parseTime) have no instant: refused
  // rather than handed over in a form that changes with a connection option.
  if (type == "DATE" || type == "DATETIME") return Time(column, cell);
  return ByKind(column, cell);
}

// All or nothing: the first bad cell fails the whole result, and rows already converted are
// dropped. No rows give an empty list.
Result<List> rowScanner::Scan(const Context& ctx, const sql::ResultSet& rows) const {
  List out;
  out.reserve(rows.rows.size());
  for (const sql::Row& row : rows.rows) {
    // One index addresses both the row and the column list below, so differing sizes would read
    // past the end of one or leave columns out.
    if (row.size() != rows.columns.size()) {
      return ParseSqlError(
          ctx, errors::New(fmt::format("sql: expected {} columns in a row, got {}", rows.columns.size(), row.size())));
    }
    std::vector<Map::Entry> entries;
    entries.reserve(row.size());
    for (size_t c = 0; c < row.size(); ++c) {
      auto value = ScanValue(rows.columns[c], row[c]);
      if (!value.ok()) return ParseSqlError(ctx, value.error());
      entries.emplace_back(rows.columns[c].name, std::move(value).value());
    }
    // Duplicate names: the later column's value stays.
    out.emplace_back(Map::FromUnsorted(std::move(entries)));
  }
  return out;
}

}  // namespace quillmar::mysql
