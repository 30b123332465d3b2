// Pool behaviour against the real servers: limits, waiting, deadlines that abort
// running statements, broken connections, unreachable servers.
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sql_fixture.h"

namespace quillmar::sql {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::SqlTest;
using testing_support::Timeout;

// A loopback port with a listener that never answers: connects succeed at the TCP
// level and then hear nothing.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 16);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { close(fd_); }
  int Port() const { return port_; }

 private:
  int fd_;
  int port_;
};

// A loopback port that nothing listens on.
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

std::string DsnForPort(Driver driver, int port) {
  return driver == Driver::MySql ? fmt::format("quillmar:quillmar@tcp(127.0.0.1:{})/quillmar_test", port)
                                 : fmt::format("postgres://quillmar:quillmar@127.0.0.1:{}/quillmar_test", port);
}

class PoolTest : public SqlTest {
 protected:
  // How many statements containing `marker` the server is still running.
  int64_t RunningWith(const std::string& marker) {
    std::string sql = IsMysql() ? "SELECT COUNT(*) FROM information_schema.PROCESSLIST "
                                  "WHERE INFO LIKE ? AND ID <> CONNECTION_ID()"
                                : "SELECT COUNT(*) FROM pg_stat_activity "
                                  "WHERE query LIKE ? AND state = 'active' AND pid <> pg_backend_pid()";
    ResultSet rs = Select(sql, {"%" + marker + "%"});
    return rs.rows.empty() ? -1 : std::stoll(rs.rows[0][0].data);
  }
};

TEST_P(PoolTest, PingOpensAndKeepsAConnection) {
  EXPECT_EQ(pool_->Stats().open, 0);  // opening did not connect
  Error err = pool_->Ping(Timeout(10s));
  ASSERT_FALSE(err) << err.Text();
  PoolStats s = pool_->Stats();
  EXPECT_EQ(s.open, 1);
  EXPECT_EQ(s.idle, 1);
  EXPECT_EQ(s.in_use, 0);
}

TEST_P(PoolTest, DeadServerFailsThePingClearly) {
  auto pool = OpenPool(DsnForPort(GetParam(), ClosedPort()));
  ASSERT_TRUE(pool);
  auto started = Clock::now();
  Error err = pool->Ping(Timeout(10s));
  ASSERT_TRUE(err);
  EXPECT_LT(Clock::now() - started, 5s);
  std::string want = IsMysql() ? "cannot connect to the MySQL server" : "cannot connect to the PostgreSQL server";
  EXPECT_NE(err.Text().find(want), std::string::npos) << err.Text();
  EXPECT_EQ(pool->Stats().open, 0);
}

TEST_P(PoolTest, ConnectingHonoursTheContext) {
  SilentListener silent;
  auto pool = OpenPool(DsnForPort(GetParam(), silent.Port()));
  ASSERT_TRUE(pool);
  auto started = Clock::now();
  Error err = pool->Ping(Timeout(300ms));
  ASSERT_TRUE(err);
  EXPECT_TRUE(errors::Is(err, Context::DeadlineExceeded())) << err.Text();
  EXPECT_LT(Clock::now() - started, 2s);
  EXPECT_EQ(pool->Stats().open, 0);
}

TEST_P(PoolTest, StatementPastTheDeadlineIsAbortedAndItsConnectionDropped) {
  ASSERT_FALSE(pool_->Ping(Timeout(10s)));
  std::string marker = testing_support::UniqueName("marker");
  auto started = Clock::now();
  auto r = pool_->Query(Timeout(300ms), SleepSql(20) + " AS " + marker, {});
  auto took = Clock::now() - started;
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(errors::Is(r.error(), Context::DeadlineExceeded())) << r.error().Text();
  EXPECT_LT(took, 2s);
  EXPECT_EQ(pool_->Stats().open, 0) << "the interrupted connection must not return to the pool";

  // The server stops working on it too, well before it would notice the closed socket.
  int64_t running = -1;
  for (int i = 0; i < 25 && running != 0; ++i) {
    running = RunningWith(marker);
    if (running != 0) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(running, 0);

  // And the pool goes on working.
  ResultSet rs = Select("SELECT 1");
  ASSERT_EQ(rs.rows.size(), 1u);
  EXPECT_EQ(rs.rows[0][0].data, "1");
}

TEST_P(PoolTest, CancelAbortsARunningStatement) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  auto started = Clock::now();
  auto r = pool_->Exec(ctx, SleepSql(20), {});
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(errors::Is(r.error(), Context::Canceled())) << r.error().Text();
  EXPECT_LT(Clock::now() - started, 2s);
}

TEST_P(PoolTest, DoneContextRunsNothing) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel();
  auto r = pool_->Query(ctx, "SELECT 1", {});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(errors::Is(r.error(), Context::Canceled()));
}

TEST_P(PoolTest, ThirdQueryWaitsForOneOfTwoConnections) {
  pool_->SetMaxOpenConns(2);
  std::atomic<int> done{0};
  std::vector<std::thread> sleepers;
  const auto started = Clock::now();
  for (int i = 0; i < 2; ++i) {
    sleepers.emplace_back([&] {
      auto r = pool_->Query(Timeout(30s), SleepSql(1), {});
      EXPECT_TRUE(r.ok()) << r.error().Text();
      ++done;
    });
  }
  for (int i = 0; i < 100 && pool_->Stats().in_use < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(pool_->Stats().in_use, 2);

  // A waiter whose context ends gives up without a connection.
  auto gave_up_at = Clock::now();
  auto impatient = pool_->Query(Timeout(200ms), "SELECT 1", {});
  ASSERT_FALSE(impatient.ok());
  EXPECT_TRUE(errors::Is(impatient.error(), Context::DeadlineExceeded()));
  EXPECT_LT(Clock::now() - gave_up_at, 700ms);
  EXPECT_EQ(done.load(), 0);

  auto r = pool_->Query(Timeout(30s), "SELECT 2", {});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // A sleeper's thread may count itself done only after its connection went to this query.
  EXPECT_GE(Clock::now() - started, 900ms) << "the third query ran before a connection was free";
  for (auto& t : sleepers) t.join();
  PoolStats s = pool_->Stats();
  EXPECT_LE(s.open, 2);
  EXPECT_EQ(s.in_use, 0);
  EXPECT_GE(s.wait_count, 2);
}

TEST_P(PoolTest, ManyThreadsShareALimitedPool) {
  pool_->SetMaxOpenConns(3);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        int want = t * 100 + i;
        auto r = pool_->Query(Timeout(30s), pool_->Rebind("SELECT ?"), {want});
        if (!r.ok() || r->rows.size() != 1 || r->rows[0][0].data != std::to_string(want)) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  PoolStats s = pool_->Stats();
  EXPECT_LE(s.open, 3);
  EXPECT_EQ(s.in_use, 0);
  EXPECT_LE(s.idle, 2);  // the default idle limit
}

TEST_P(PoolTest, IdleLimitAndIdleTime) {
  pool_->SetMaxIdleConns(1);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] { EXPECT_TRUE(pool_->Query(Timeout(30s), SleepSql(0.3), {}).ok()); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(pool_->Stats().idle, 1);
  EXPECT_EQ(pool_->Stats().open, 1);

  pool_->SetConnMaxIdleTime(300ms);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(pool_->Stats().open, 0);
  EXPECT_EQ(Select("SELECT 3").rows.size(), 1u);
}

TEST_P(PoolTest, LifetimeRetiresConnections) {
  pool_->SetConnMaxLifetime(300ms);
  ASSERT_FALSE(pool_->Ping(Timeout(10s)));
  EXPECT_EQ(pool_->Stats().open, 1);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(pool_->Stats().open, 0);
}

TEST_P(PoolTest, IdleConnectionClosedByTheServerIsReplaced) {
  ResultSet who = Select(IsMysql() ? "SELECT CONNECTION_ID()" : "SELECT pg_backend_pid()");
  ASSERT_EQ(who.rows.size(), 1u);
  std::string id = who.rows[0][0].data;
  ASSERT_EQ(pool_->Stats().idle, 1);

  auto other = OpenPool(*testing_support::Dsn(GetParam()));
  ASSERT_TRUE(other);
  auto killed =
      other->Exec(Timeout(10s), IsMysql() ? "KILL CONNECTION " + id : "SELECT pg_terminate_backend(" + id + ")", {});
  ASSERT_TRUE(killed.ok()) << killed.error().Text();
  std::this_thread::sleep_for(300ms);

  ResultSet again = Select(IsMysql() ? "SELECT CONNECTION_ID()" : "SELECT pg_backend_pid()");
  ASSERT_EQ(again.rows.size(), 1u);
  EXPECT_NE(again.rows[0][0].data, id);
  EXPECT_EQ(pool_->Stats().open, 1);
}

TEST_P(PoolTest, ZeroIdleKeepsNothing) {
  pool_->SetMaxIdleConns(0);
  EXPECT_EQ(Select("SELECT 1").rows.size(), 1u);
  EXPECT_EQ(pool_->Stats().open, 0);
}

// PostgreSQL statements are prepared once per connection and reused: the same
// text with other kinds of arguments, and the same text after its table
// changed shape, still give the right answers.
TEST_P(PoolTest, RepeatedStatementsStayRightAcrossArgumentKindsAndSchemaChanges) {
  pool_->SetMaxOpenConns(1);  // one connection: every run after the first reuses its statements
  CreateTable(IsMysql() ? "id INT, v LONGBLOB" : "id INT, v BYTEA");
  const std::string insert = "INSERT INTO " + table_ + " (id, v) VALUES (?, ?)";
  Run(insert, {1, "text"});
  Run(insert, {2, Value(Bytes{std::string("\0\xff", 2)})});
  Run(insert, {3, nullptr});
  const std::string select = "SELECT * FROM " + table_ + " WHERE id >= ? ORDER BY id";
  ResultSet before = Select(select, {1});
  ASSERT_EQ(before.rows.size(), 3u);
  EXPECT_EQ(before.rows[0][1].data, "text");
  EXPECT_EQ(before.rows[1][1].data, std::string("\0\xff", 2));
  EXPECT_TRUE(before.rows[2][1].null);
  Run("ALTER TABLE " + table_ + " ADD COLUMN extra INT DEFAULT 7");
  // The first run after the change may fail on the old plan; the connection
  // is then replaced and the statement prepared anew.
  auto changed = pool_->Query(Timeout(std::chrono::seconds(30)), pool_->Rebind(select), {1});
  if (!changed.ok()) changed = pool_->Query(Timeout(std::chrono::seconds(30)), pool_->Rebind(select), {1});
  ASSERT_TRUE(changed.ok()) << changed.error().Text();
  ASSERT_EQ(changed->columns.size(), 3u);
  EXPECT_EQ(changed->rows[0][2].data, "7");
}

class MysqlTlsTest : public SqlTest {};

TEST_P(MysqlTlsTest, TlsModesAgainstTheServer) {
  ResultSet have = Select("SELECT @@have_ssl");
  ASSERT_EQ(have.rows.size(), 1u);
  bool server_tls = have.rows[0][0].data == "YES";

  auto preferred = OpenPool(*testing_support::Dsn(Driver::MySql, "tls=preferred"));
  ASSERT_TRUE(preferred);
  Error err = preferred->Ping(Timeout(10s));
  EXPECT_FALSE(err) << "preferred falls back to plain text: " << err.Text();

  auto required = OpenPool(*testing_support::Dsn(Driver::MySql, "tls=skip-verify"));
  ASSERT_TRUE(required);
  err = required->Ping(Timeout(10s));
  if (server_tls) {
    EXPECT_FALSE(err) << err.Text();
  } else {
    ASSERT_TRUE(err);
    EXPECT_NE(err.Text().find("does not offer it"), std::string::npos) << err.Text();
  }
}

INSTANTIATE_TEST_SUITE_P(MySql, MysqlTlsTest, testing::Values(Driver::MySql), testing_support::DriverLabel);

INSTANTIATE_TEST_SUITE_P(Drivers, PoolTest, testing::Values(Driver::MySql, Driver::Postgres),
                         testing_support::DriverLabel);

}  // namespace
}  // namespace quillmar::sql
