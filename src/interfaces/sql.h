#pragma once

#include <memory>
#include <string_view>

#include "common/context.h"
#include "common/error.h"

namespace quillmar::sql {
class Executor;
class Pool;
}  // namespace quillmar::sql

namespace quillmar::interfaces {

/// An open SQL transaction on one pooled connection, as a script run holds it.
/// Not for concurrent use: statements inside one transaction run one after another.
/// A transaction that is dropped without Commit or Rollback is rolled back.
class SqlTransactionInterface {
 public:
  virtual ~SqlTransactionInterface() = default;
  /// Commits; blocks until the server answered or the context the transaction was
  /// begun with ends (then it is rolled back and that context's error returned).
  /// A second Commit or Rollback fails.
  virtual Error Commit() = 0;
  /// Rolls back; a second Commit or Rollback fails.
  virtual Error Rollback() = 0;
  /// Runs statements inside the transaction; valid while the transaction lives.
  virtual sql::Executor& GetExecutor() = 0;
};

/// Reaches the pool of an "sql" connection by its identifier. Safe from any number
/// of threads. May block while a pool is opened and its database pinged (bounded
/// by `ctx`). Database failures come back as the fixed SQL error text with the
/// detail in the log; registry failures come back as they are.
class SqlConnectionInterface {
 public:
  virtual ~SqlConnectionInterface() = default;
  virtual Result<std::shared_ptr<sql::Pool>> GetConnection(std::string_view id, const Context& ctx) = 0;
};

}  // namespace quillmar::interfaces
