#pragma once

#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "sql/database_error.h"

namespace quillmar::mysql {

using sql::kSqlErrorText;
using sql::ParseSqlError;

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

/// A failure to choose what a query runs on, as every runner reports it:
/// "database err `%w`".
Error DatabaseErr(const Error& err);

}  // namespace quillmar::mysql
