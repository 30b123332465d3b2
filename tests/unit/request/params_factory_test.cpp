/*
 * Checks how paramsFactory builds the parameter context of a query, from raw data for a top-level
 * run or from a parent context for a child run. The factory in the fixture uses the real parser
 * and sanitiser with a test user fetcher, so each test goes through actual parsing. Parent()
 * parses top-level data and wraps the result with a transaction, which gives the child tests
 * something to inherit. The last tests cover two free functions that derive a new context from an
 * existing one.
 */
#include "request/params_factory.h"

#include <gtest/gtest.h>

#include "app/config.h"
#include "unit/request/sanitizer_fixture.h"
#include "unit/request/test_doubles.h"

namespace quillmar::request {
namespace {

using testing::OverrideValue;
using testing::Param;
using testing::PassthroughQuery;
using testing::Query;
using testing::TestUserFetcher;

/// A transaction handle for identity checks only; never dereferenced.
interfaces::SqlTxPtr FakeTx() {
  // Static storage gives one fixed address for the whole run, so handles from separate FakeTx()
  // calls compare equal.
  static int tag;
  // The aliasing constructor pairs an empty owner with the address of `tag`: the handle is
  // non-null, owns nothing and runs no deleter.
  return interfaces::SqlTxPtr(std::shared_ptr<void>(), reinterpret_cast<interfaces::SqlTransactionInterface*>(&tag));
}

class ParamsFactoryTest : public ::testing::Test {
 protected:
  paramsFactory factory_{
      std::make_shared<queryParamsParser>(std::make_shared<logicRequestParamsParserServerData>(
                                              std::make_shared<app::Config>(), std::make_shared<TestUserFetcher>()),
                                          testing::RealSanitizer())};

  /// A parent run inside a transaction, for a user with id 7.
  interfaces::QueryContextPtr Parent(Map base) {
    Context ctx = TestUserFetcher::WithUser(Context::Background(), Map{{"id", 7}}).WithValue("marker", 1);
    auto top = factory_.NewQueryFromData(ctx, Query("parent"), base);
    // ASSERT would not compile here: it returns without a value, and this helper returns a
    // pointer.
    EXPECT_TRUE(top.ok());
    return NewQueryContextWithTxConnection(FakeTx(), "main-db", **top);
  }
};

TEST_F(ParamsFactoryTest, TopLevelRunKeepsContextAndRawData) {
  Context ctx = Context::Background().WithValue("marker", 1);
  Map data{{"name", "Tom & Jerry"}, {"stray", 1}};
  auto params = factory_.NewQueryFromData(ctx, Query("q", {Param("name")}), data);
  ASSERT_TRUE(params.ok()) << params.error().Text();
  const auto& p = **params;
  EXPECT_EQ(p.GetSafeData().size(), 1u);
  // The safe data holds the escaped text, while GetBaseRequestData() below still has the text and
  // the undeclared `stray` key as sent.
  EXPECT_EQ(p.GetSafeData().at("name")->GetData(), Value("Tom &amp; Jerry"));
  EXPECT_NE(p.GetContext().Value("marker"), nullptr);
  EXPECT_EQ(p.GetSqlTxConnection(), nullptr);
  EXPECT_EQ(p.GetSqlTxConnectionId(), "");
  EXPECT_EQ(p.GetBaseRequestData(), data);
}

TEST_F(ParamsFactoryTest, TopLevelRunReturnsParserError) {
  auto params = factory_.NewQueryFromData(Context::Background(), Query("q", {Param("a").Required()}), Map{});
  ASSERT_FALSE(params.ok());
  EXPECT_EQ(params.error().Text(), "required paramms were not provided: a");
}

TEST_F(ParamsFactoryTest, ChildInheritsParentContextTransactionAndBaseData) {
  auto parent = Parent(Map{{"token", "abc"}});
  auto child = Query("child", {Param("userId").Required().Server("$.user.id"), Param("limit").Default(10)});
  // A plain null would be replaced by the default of 10. Wrapped in OverrideValue, it counts as a
  // value given on purpose.
  Map data{{"limit", NativePtr(std::make_shared<OverrideValue>("limit", Value()))}};

  auto params = factory_.NewQueryFromParent(child, *parent, data);
  ASSERT_TRUE(params.ok()) << params.error().Text();
  const auto& p = **params;
  // Parsed with the parent's context: the same current user.
  EXPECT_EQ(p.GetSafeData().at("userId")->GetData(), Value(7));
  // A script's null stays null for a parameter with a default.
  EXPECT_TRUE(p.GetSafeData().at("limit")->GetData().IsNull());
  EXPECT_NE(p.GetContext().Value("marker"), nullptr);
  EXPECT_EQ(p.GetSqlTxConnection(), FakeTx());
  EXPECT_EQ(p.GetSqlTxConnectionId(), "main-db");
  EXPECT_EQ(p.GetBaseRequestData(), (Map{{"token", "abc"}}));
}

// With passthrough on, the child's parameters are read from the parent's base data and the data
// argument is ignored: token is "abc", not "from script".
TEST_F(ParamsFactoryTest, RawDataPassthroughParsesParentBaseData) {
  auto parent = Parent(Map{{"token", "abc"}});
  auto child = std::make_shared<PassthroughQuery>();
  child->id = "child";
  child->params = {Param("token")};
  Map data{{"token", "from script"}};

  auto params = factory_.NewQueryFromParent(child, *parent, data);
  ASSERT_TRUE(params.ok());
  EXPECT_EQ((*params)->GetSafeData().at("token")->GetData(), Value("abc"));

  // The same query object is reused, so the flag has to be read on each call for the result to
  // switch to the script's data.
  child->passthrough = false;
  params = factory_.NewQueryFromParent(child, *parent, data);
  ASSERT_TRUE(params.ok());
  EXPECT_EQ((*params)->GetSafeData().at("token")->GetData(), Value("from script"));
}

TEST_F(ParamsFactoryTest, ChildRunReturnsParserError) {
  auto parent = Parent(Map{});
  auto child = Query("child", {Param("userId").Server("$.user.id")});
  auto params = factory_.NewQueryFromParent(child, *parent, Map{{"userId", 1}});
  ASSERT_FALSE(params.ok());
  EXPECT_NE(params.error().Text().find("you try to override param `userId`"), std::string::npos);
}

TEST_F(ParamsFactoryTest, TransactionContextSharesSafeEntries) {
  auto top = factory_.NewQueryFromData(Context::Background(), Query("q", {Param("a")}), Map{{"a", 1}});
  ASSERT_TRUE(top.ok());
  auto tx = NewQueryContextWithTxConnection(FakeTx(), "main-db", **top);
  // Entries are shared pointers, so this equality means the same object, not an equal copy.
  EXPECT_EQ(tx->GetSafeData().at("a"), (*top)->GetSafeData().at("a"));
  EXPECT_EQ(tx->GetBaseRequestData(), (*top)->GetBaseRequestData());
  EXPECT_EQ(tx->GetSqlTxConnection(), FakeTx());
  EXPECT_EQ(tx->GetSqlTxConnectionId(), "main-db");
}

TEST_F(ParamsFactoryTest, LastInsertIdAddedOrReplacedWithoutTouchingOriginal) {
  auto parent = Parent(Map{{"k", 1}});
  interfaces::QueryParamPtr id_param = Param("lastInsertId");
  // The new entry goes into a new context under its parameter's name; the parent's safe data must
  // stay without it.
  auto first = NewQueryWithLastInsertId(*parent, std::make_shared<interfaces::RequestParamSafeData>(id_param, 5, ""));
  EXPECT_EQ(first->GetSafeData().at("lastInsertId")->GetData(), Value(5));
  EXPECT_FALSE(parent->GetSafeData().contains("lastInsertId"));
  EXPECT_EQ(first->GetSqlTxConnection(), FakeTx());
  EXPECT_EQ(first->GetSqlTxConnectionId(), "main-db");
  EXPECT_EQ(first->GetBaseRequestData(), (Map{{"k", 1}}));
  EXPECT_NE(first->GetContext().Value("marker"), nullptr);

  // `first` already has the key. The new context holds 6 while `first` keeps 5, so the two cannot
  // share one map of entries.
  auto second = NewQueryWithLastInsertId(*first, std::make_shared<interfaces::RequestParamSafeData>(id_param, 6, ""));
  EXPECT_EQ(second->GetSafeData().at("lastInsertId")->GetData(), Value(6));
  EXPECT_EQ(first->GetSafeData().at("lastInsertId")->GetData(), Value(5));
}

}  // namespace
}  // namespace quillmar::request
