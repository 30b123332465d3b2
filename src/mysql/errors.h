#pragma once

#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"

namespace quillmar::mysql {

/// The only text a client ever sees for a database failure.
inline constexpr std::string_view kSqlErrorText = "an error had occurred - sql";

/// A statement the database refused: the client's error and the statement text.
/// Its text is the database's error alone.
class SqlExecError final : public ErrorImpl {
 public:
  SqlExecError(Error err, std::string sql) : Err(std::move(err)), Sql(std::move(sql)) {}
  std::string Text() const override { return Err.Text(); }
  Error Unwrap() const override { return Err; }

  Error Err;
  std::string Sql;
};

/// Writes the detail of a database failure to the log ("SQL error had occurred: %s")
/// and returns the fixed text in its place, the cause still reachable with
/// errors::As. An empty error stays empty.
Error parseSqlError(const Context& ctx, const Error& err);

/// A failure to choose what a query runs on, as every runner reports it:
/// "database err `%w`".
Error databaseErr(const Error& err);

}  // namespace quillmar::mysql
