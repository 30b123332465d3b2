// Opening a pool checks the data source but never contacts a server.
#include <gtest/gtest.h>

#include "sql/pool.h"

namespace quillmar::sql {
namespace {

TEST(PoolOpen, DoesNotContactTheServer) {
  // Nothing listens on port 1; opening still succeeds.
  EXPECT_TRUE(Pool::Open(Driver::Postgres, "postgres://u:p@127.0.0.1:1/db").ok());
  EXPECT_TRUE(Pool::Open(Driver::Postgres, "host=127.0.0.1 port=1 dbname=db").ok());
  EXPECT_TRUE(Pool::Open(Driver::MySql, "u:p@tcp(127.0.0.1:1)/db").ok());
}

TEST(PoolOpen, RejectsMalformedDataSources) {
  // One unknown option in the URL is enough for Open to refuse it.
  auto pg = Pool::Open(Driver::Postgres, "postgres://u@h/db?no_such_option=1");
  ASSERT_FALSE(pg.ok());
  EXPECT_NE(pg.error().Text().find("invalid PostgreSQL connection string"), std::string::npos) << pg.error().Text();
  // The keyword form fails too, as port has no = and value after it.
  auto pg_kv = Pool::Open(Driver::Postgres, "host=h port");
  EXPECT_FALSE(pg_kv.ok());
  // No slash follows the address, and the error says so.
  auto my = Pool::Open(Driver::MySql, "u:p@tcp(h:3306)");
  ASSERT_FALSE(my.ok());
  EXPECT_NE(my.error().Text().find("missing the slash"), std::string::npos);
}

TEST(PoolOpen, ReportsItsDriver) {
  auto pg = Pool::Open(Driver::Postgres, "postgres://u@h/db");
  ASSERT_TRUE(pg.ok());
  EXPECT_EQ((*pg)->GetDriver(), Driver::Postgres);
  // Rebind takes no driver here because the pool uses the one it was opened with: ? turns into $1
  // for Postgres and stays ? for MySQL.
  EXPECT_EQ((*pg)->Rebind("SELECT ?"), "SELECT $1");
  auto my = Pool::Open(Driver::MySql, "u@tcp(h)/db");
  ASSERT_TRUE(my.ok());
  EXPECT_EQ((*my)->Rebind("SELECT ?"), "SELECT ?");
}

}  // namespace
}  // namespace quillmar::sql
