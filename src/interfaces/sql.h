#pragma once

#include <memory>

#include "common/error.h"

namespace quillmar::sql {
class Executor;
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

}  // namespace quillmar::interfaces
