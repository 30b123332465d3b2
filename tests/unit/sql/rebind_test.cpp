/*
 * Checks the rewriting of ? placeholders into the form a database driver expects. For Postgres, a
 * table of statements runs through Rebind and the results must match exactly; for MySQL the
 * statement must come back as it went in. The table centres on places where a question mark is
 * plain text, such as strings, quoted names, comments and dollar quotes.
 */
#include "sql/rebind.h"

#include <gtest/gtest.h>

namespace quillmar::sql {
namespace {

struct RebindCase {
  const char* name;
  const char* sql;
  const char* want;
};

class PostgresRebind : public testing::TestWithParam<RebindCase> {};

TEST_P(PostgresRebind, RewritesOnlyRealPlaceholders) {
  EXPECT_EQ(Rebind(Driver::Postgres, GetParam().sql), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PostgresRebind,
    testing::Values(
        RebindCase{"Plain", "SELECT * FROM t WHERE a = ? AND b IN (?, ?)",
                   "SELECT * FROM t WHERE a = $1 AND b IN ($2, $3)"},
        RebindCase{"NoPlaceholders", "SELECT 1", "SELECT 1"},
        RebindCase{"StringLiteral", "SELECT '?', ? FROM t", "SELECT '?', $1 FROM t"},
        RebindCase{"DoubledQuoteInString", "SELECT 'it''s ?', ?", "SELECT 'it''s ?', $1"},
        RebindCase{"EscapeString", "SELECT E'it\\'s ?', ?", "SELECT E'it\\'s ?', $1"},
        RebindCase{"BackslashInStandardString", "SELECT 'a\\', ?", "SELECT 'a\\', $1"},
        RebindCase{"QuotedIdentifier", "SELECT \"what?\", \"a\"\"?\" FROM t WHERE x = ?",
                   "SELECT \"what?\", \"a\"\"?\" FROM t WHERE x = $1"},
        RebindCase{"LineComment", "SELECT ? -- is it ?\n, ?", "SELECT $1 -- is it ?\n, $2"},
        RebindCase{"NestedBlockComment", "SELECT /* a ? /* b ? */ c ? */ ?", "SELECT /* a ? /* b ? */ c ? */ $1"},
        RebindCase{"DollarQuoted", "SELECT $$ ? $$, $fn$ it's ? $ $fn$, ?", "SELECT $$ ? $$, $fn$ it's ? $ $fn$, $1"},
        RebindCase{"DollarInIdentifier", "SELECT a$b$ FROM t WHERE c = ?", "SELECT a$b$ FROM t WHERE c = $1"},
        RebindCase{"UnterminatedString", "SELECT ?, 'never closed ?", "SELECT $1, 'never closed ?"},
        RebindCase{"TenAndMore", "VALUES (?,?,?,?,?,?,?,?,?,?,?)", "VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11)"}),
    [](const testing::TestParamInfo<RebindCase>& info) { return std::string(info.param.name); });

TEST(MysqlRebind, LeavesStatementUnchanged) {
  const char* sql = "SELECT * FROM t WHERE a = ? AND b = '?'";
  EXPECT_EQ(Rebind(Driver::MySql, sql), sql);
}

}  // namespace
}  // namespace quillmar::sql
