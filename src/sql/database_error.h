#pragma once

#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "sql/driver.h"

namespace quillmar::sql {

/// An error reported by the database server or its client library for a statement
/// or a connection. The text keeps the database's detail for the log; callers show
/// clients a fixed text instead.
class DatabaseError : public ErrorImpl {
 public:
  DatabaseError(Driver driver, std::string sqlstate, int number, std::string message)
      : driver_(driver), sqlstate_(std::move(sqlstate)), number_(number), message_(std::move(message)) {}

  std::string Text() const override;

  Driver GetDriver() const { return driver_; }
  /// The five-character SQLSTATE, when known ("42P01", "23000").
  const std::string& SqlState() const { return sqlstate_; }
  /// MySQL's error number; 0 for PostgreSQL.
  int Number() const { return number_; }
  /// The database's message alone.
  const std::string& Message() const { return message_; }

 private:
  Driver driver_;
  std::string sqlstate_;
  int number_;
  std::string message_;
};

/// The only text a client ever sees for a database failure.
inline constexpr std::string_view kSqlErrorText = "an error had occurred - sql";

/// Writes the detail of a database failure to the log ("SQL error had occurred: %s")
/// and returns the fixed text in its place, the cause still reachable with
/// errors::As. An empty error stays empty.
Error ParseSqlError(const Context& ctx, const Error& err);

}  // namespace quillmar::sql
