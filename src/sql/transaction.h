#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "interfaces/sql.h"
#include "sql/executor.h"

namespace quillmar::sql {

namespace impl {
class ConnPool;
class DriverConn;
}  // namespace impl

/// An open transaction (made by Pool::Begin): one connection, held until Commit or
/// Rollback. Statements run one at a time; calls from several threads are
/// serialised. After the transaction ended every call fails with "transaction has
/// already been committed or rolled back". Dropping an open transaction rolls it
/// back and returns its connection.
class Transaction final : public Executor, public interfaces::SqlTransactionInterface {
 public:
  ~Transaction() override;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  /// Commits. When a statement inside failed on PostgreSQL, the server can only
  /// roll back: that is done and reported as an error.
  Error Commit() override;
  Error Rollback() override;
  Executor& GetExecutor() override { return *this; }

  Result<ResultSet> Query(const Context& ctx, std::string_view sql, const Args& args) override;
  Result<ExecResult> Exec(const Context& ctx, std::string_view sql, const Args& args) override;
  Driver GetDriver() const override { return driver_; }

  /// The error every call returns once the transaction has ended.
  static Error Done();

 private:
  friend class Pool;
  Transaction(std::shared_ptr<impl::ConnPool> pool, std::unique_ptr<impl::DriverConn> conn, Context ctx);

  template <class T, class Fn>
  Result<T> Run(const Context& ctx, Fn&& fn);
  // Ends the transaction with ROLLBACK and gives the connection back; under mu_.
  Error RollbackLocked();
  void ReleaseLocked();

  std::mutex mu_;
  std::shared_ptr<impl::ConnPool> pool_;
  std::unique_ptr<impl::DriverConn> conn_;  // null once ended
  Context ctx_;
  Driver driver_;
  bool lost_ = false;  // ended because the connection broke
};

}  // namespace quillmar::sql
