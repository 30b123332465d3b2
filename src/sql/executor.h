#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/value.h"
#include "sql/driver.h"
#include "sql/rebind.h"
#include "sql/result_set.h"

namespace quillmar::sql {

/// Statement arguments, bound to `?` (MySQL) or `$n` (PostgreSQL) in order. Null,
/// bool, int, double, string and bytes bind; a list, map, record or native object
/// is an error (bind JSON text instead).
using Args = std::vector<Value>;

/// What statements run on: a pool or an open transaction.
class Executor {
 public:
  virtual ~Executor() = default;

  /// Runs a statement and reads all its rows. Blocks until done; the context
  /// aborts the statement on the server side and returns the context's error
  /// promptly. Failures are the database's error (DatabaseError) or a connection
  /// error. Thread-safety depends on the executor: a pool is safe from any number
  /// of threads, a transaction is used by one at a time.
  virtual Result<ResultSet> Query(const Context& ctx, std::string_view sql, const Args& args) = 0;
  /// Runs a statement and reports affected rows (and MySQL's last insert id).
  /// Blocks and is cancelled like Query.
  virtual Result<ExecResult> Exec(const Context& ctx, std::string_view sql, const Args& args) = 0;
  virtual Driver GetDriver() const = 0;

  /// `?` placeholders in this executor's driver style.
  std::string Rebind(std::string_view sql) const { return sql::Rebind(GetDriver(), sql); }
};

}  // namespace quillmar::sql
