// Transactions against the real servers.
#include <thread>

#include "sql_fixture.h"

namespace quillmar::sql {
namespace {

using namespace std::chrono_literals;
using testing_support::SqlTest;
using testing_support::Timeout;

class TransactionTest : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    if (HasFatalFailure()) return;
    CreateTable(IsMysql() ? "id INT AUTO_INCREMENT PRIMARY KEY, v VARCHAR(20)" : "id serial PRIMARY KEY, v text");
  }

  std::shared_ptr<Transaction> Begin(const Context& ctx = Timeout(30s)) {
    auto tx = pool_->Begin(ctx);
    EXPECT_TRUE(tx.ok()) << tx.error().Text();
    return tx.ok() ? *tx : nullptr;
  }

  Result<ExecResult> Insert(Executor& on, const char* v) {
    return on.Exec(Timeout(30s), on.Rebind("INSERT INTO " + table_ + " (v) VALUES (?)"), {v});
  }
};

TEST_P(TransactionTest, ExecReportsAffectedRowsAndInsertIds) {
  auto first = Insert(*pool_, "a");
  auto second = Insert(*pool_, "b");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->rows_affected, 1);
  if (IsMysql()) {
    EXPECT_EQ(first->last_insert_id, 1);
    EXPECT_EQ(second->last_insert_id, 2);
  } else {
    EXPECT_FALSE(first->last_insert_id);
  }
  EXPECT_EQ(Run("UPDATE " + table_ + " SET v = 'c'").rows_affected, 2);
  // Plain statements too.
  EXPECT_EQ(Run("UPDATE " + table_ + " SET v = 'd' WHERE id = 1").rows_affected, 1);
  EXPECT_EQ(Run("DELETE FROM " + table_ + " WHERE id = ?", {99}).rows_affected, 0);
  EXPECT_EQ(Run("DELETE FROM " + table_).rows_affected, 2);
}

TEST_P(TransactionTest, CommitMakesChangesVisible) {
  auto tx = Begin();
  ASSERT_TRUE(tx);
  ASSERT_TRUE(Insert(*tx, "a").ok());
  ASSERT_TRUE(Insert(tx->GetExecutor(), "b").ok());
  EXPECT_EQ(Count(*tx), 2);
  EXPECT_EQ(Count(*pool_), 0) << "uncommitted rows seen from another connection";
  Error err = tx->Commit();
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(Count(*pool_), 2);
  EXPECT_EQ(pool_->Stats().in_use, 0);
}

TEST_P(TransactionTest, RollbackDiscardsChanges) {
  auto tx = Begin();
  ASSERT_TRUE(tx);
  ASSERT_TRUE(Insert(*tx, "a").ok());
  Error err = tx->Rollback();
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(Count(*pool_), 0);
  EXPECT_EQ(pool_->Stats().in_use, 0);
  EXPECT_EQ(pool_->Stats().idle, 1) << "a cleanly ended transaction returns its connection for reuse";
}

TEST_P(TransactionTest, SecondEndFails) {
  auto tx = Begin();
  ASSERT_TRUE(tx);
  ASSERT_FALSE(tx->Commit());
  for (Error err : {tx->Commit(), tx->Rollback()}) {
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "transaction has already been committed or rolled back");
  }
  auto late = tx->Query(Timeout(10s), "SELECT 1", {});
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().Text(), "transaction has already been committed or rolled back");

  auto rolled = Begin();
  ASSERT_TRUE(rolled);
  ASSERT_FALSE(rolled->Rollback());
  EXPECT_EQ(rolled->Commit().Text(), "transaction has already been committed or rolled back");
}

TEST_P(TransactionTest, DroppedTransactionRollsBack) {
  {
    auto tx = Begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(Insert(*tx, "a").ok());
    EXPECT_EQ(pool_->Stats().in_use, 1);
  }
  EXPECT_EQ(pool_->Stats().in_use, 0);
  EXPECT_EQ(Count(*pool_), 0);
}

TEST_P(TransactionTest, HoldsOneConnectionUntilItEnds) {
  pool_->SetMaxOpenConns(1);
  auto tx = Begin();
  ASSERT_TRUE(tx);
  auto blocked = pool_->Query(Timeout(200ms), "SELECT 1", {});
  ASSERT_FALSE(blocked.ok());
  EXPECT_TRUE(errors::Is(blocked.error(), Context::DeadlineExceeded()));
  ASSERT_FALSE(tx->Commit());
  EXPECT_TRUE(pool_->Query(Timeout(10s), "SELECT 1", {}).ok());
}

TEST_P(TransactionTest, StatementPastItsDeadlineEndsTheTransaction) {
  auto tx = Begin();
  ASSERT_TRUE(tx);
  ASSERT_TRUE(Insert(*tx, "a").ok());
  auto r = tx->Exec(Timeout(300ms), SleepSql(20), {});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(errors::Is(r.error(), Context::DeadlineExceeded())) << r.error().Text();
  Error err = tx->Commit();
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("rolled back"), std::string::npos) << err.Text();
  EXPECT_EQ(Count(*pool_), 0);
  EXPECT_EQ(pool_->Stats().in_use, 0);
}

TEST_P(TransactionTest, TransactionContextBoundsItsWholeLife) {
  auto tx = Begin(Timeout(300ms));
  ASSERT_TRUE(tx);
  ASSERT_TRUE(Insert(*tx, "a").ok());
  // A statement under a longer context still stops when the transaction's ends.
  auto r = tx->Exec(Timeout(30s), SleepSql(20), {});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(errors::Is(r.error(), Context::DeadlineExceeded())) << r.error().Text();
  EXPECT_TRUE(tx->Commit());
  EXPECT_EQ(Count(*pool_), 0);

  auto idle = Begin(Timeout(200ms));
  ASSERT_TRUE(idle);
  ASSERT_TRUE(Insert(*idle, "b").ok());
  std::this_thread::sleep_for(400ms);
  Error err = idle->Commit();
  ASSERT_TRUE(err);
  EXPECT_TRUE(errors::Is(err, Context::DeadlineExceeded())) << err.Text();
  EXPECT_EQ(Count(*pool_), 0);
  EXPECT_EQ(pool_->Stats().in_use, 0);
}

TEST_P(TransactionTest, FailedStatementInsideMakesCommitFail) {
  auto tx = Begin();
  ASSERT_TRUE(tx);
  ASSERT_TRUE(Insert(*tx, "a").ok());
  auto bad = tx->Exec(Timeout(10s), "INSERT INTO " + table_ + "_missing VALUES (1)", {});
  ASSERT_FALSE(bad.ok());
  Error err = tx->Commit();
  if (IsMysql()) {
    // MySQL keeps the transaction going after a failed statement.
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(Count(*pool_), 1);
  } else {
    // PostgreSQL can only roll it back; reporting success would lose the insert silently.
    ASSERT_TRUE(err);
    EXPECT_NE(err.Text().find("rolled back"), std::string::npos) << err.Text();
    EXPECT_EQ(Count(*pool_), 0);
  }
  EXPECT_EQ(pool_->Stats().in_use, 0);
}

TEST_P(TransactionTest, PoolNeverHandsOutAConnectionLeftInsideATransaction) {
  // BEGIN run on the pool itself leaves its connection mid-transaction: drop it.
  Run(IsMysql() ? "START TRANSACTION" : "BEGIN");
  EXPECT_EQ(pool_->Stats().open, 0);
  ASSERT_TRUE(Insert(*pool_, "a").ok());
  EXPECT_EQ(Count(*pool_), 1);
}

INSTANTIATE_TEST_SUITE_P(Drivers, TransactionTest, testing::Values(Driver::MySql, Driver::Postgres),
                         testing_support::DriverLabel);

}  // namespace
}  // namespace quillmar::sql
