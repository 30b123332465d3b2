#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/date_time.h"

namespace quillmar::sql {

/// The kind of value a database client would naturally hand over for a column.
enum class ColumnKind {
  Int,       // signed integer text
  UInt,      // unsigned integer text (MySQL UNSIGNED columns)
  Float,     // floating-point text
  Bool,      // PostgreSQL boolean: "t" or "f"
  Text,      // any other text form (DECIMAL/NUMERIC, TIME, UUID, JSON, ...)
  Bytes,     // real binary data
  DateTime,  // a date or timestamp, parsed into Cell::time
  Array,     // a PostgreSQL array: Cell::elements holds its values
};

/// Deepest nesting of an array value that is read (PostgreSQL's own limit).
inline constexpr int kMaxArrayDepth = 6;

std::string_view ColumnKindName(ColumnKind kind);

struct ColumnInfo {
  /// The name the database reports (the alias when the statement gives one).
  std::string name;
  /// The database's type name in upper case: INT4, TIMESTAMPTZ, UNSIGNED BIGINT, VARBINARY, ...
  std::string type_name;
  ColumnKind kind = ColumnKind::Text;
  /// Array columns: the type name and kind of their elements, as for a column of that type.
  std::string element_type_name{};
  ColumnKind element_kind = ColumnKind::Text;
};

/// One value of a row.
struct Cell {
  bool null = true;
  /// The value's text form as the database writes it; the raw bytes for Bytes columns.
  std::string data;
  /// The parsed value of a DateTime column. Empty for NULL and for values that name
  /// no calendar instant (PostgreSQL's infinity), whose text stays in `data`.
  std::optional<DateTime> time;
  /// Set for a non-NULL array value and for each sub-array of a multi-dimensional
  /// one: its elements in order, each a value of the element type or a sub-array.
  std::shared_ptr<const std::vector<Cell>> elements{};
};

using Row = std::vector<Cell>;

/// All rows of a query, read completely before it returns.
struct ResultSet {
  std::vector<ColumnInfo> columns;
  std::vector<Row> rows;
};

/// What a statement that returns no rows reports.
struct ExecResult {
  /// The AUTO_INCREMENT value the statement generated (MySQL; 0 when none).
  /// PostgreSQL has none: it stays empty there.
  std::optional<int64_t> last_insert_id;
  int64_t rows_affected = 0;
};

}  // namespace quillmar::sql
