#pragma once

#include "common/context.h"
#include "common/error.h"
#include "common/value.h"
#include "sql/date_time.h"
#include "sql/result_set.h"

namespace quillmar::mysql {

/// Turns the rows of a statement into name-to-value maps, column by column after
/// the column's type name (upper case), first matching rule:
///   TIMESTAMP, TIMESTAMPTZ     the date-time record, or null
///   UUID                       canonical lower-case text; NULL and empty give the zero UUID
///   JSON, JSONB                the parsed value, or null; invalid JSON fails
///   SET CHAR TEXT VARCHAR ENUM (or no name)  text, or null
///   INT TINYINT SMALLINT MEDIUMINT BIGINT INTEGER INT2 INT4 INT8
///                              a 64-bit integer, or null; anything else fails
///   FLOAT FLOAT4 FLOAT8        a double, or null
///   an array (PostgreSQL)      a list of its elements, each read by these rules for
///                              the element type; nested lists for more dimensions
///   anything else              by the kind the client proposes: numbers as numbers,
///                              booleans as booleans, binary data as bytes, dates as
///                              the date-time record (a DATE or DATETIME without a
///                              parsed instant fails), and every other value
///                              (DECIMAL, NUMERIC, TIME, INTERVAL, POINT, ...) as its
///                              exact text.
/// When two columns share a name the later one wins. Stateless.
class rowScanner final {
 public:
  /// A value that does not fit its rule fails with the fixed SQL error (detail logged).
  Result<List> Scan(const Context& ctx, const sql::ResultSet& rows) const;

  /// The value of one cell by the rules above; the error carries the detail.
  static Result<Value> ScanValue(const sql::ColumnInfo& column, const sql::Cell& cell);
};

/// {year, month, day, hour, minute, second, milli, date, datetime}: wall-clock
/// fields of the value's zone, "milli" since the Unix epoch.
Value DateTimeRecord(const sql::DateTime& t);

}  // namespace quillmar::mysql
