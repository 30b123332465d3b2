#include "common/url_query.h"

#include <gtest/gtest.h>

namespace quillmar {
namespace {

TEST(QueryUnescape, FormRules) {
  EXPECT_EQ(QueryUnescape("a+b%20c%2Bd"), "a b c+d");
  EXPECT_EQ(QueryUnescape("%e2%82%AC"), "\xe2\x82\xac");
  EXPECT_EQ(QueryUnescape(""), "");
  for (const char* bad : {"%", "%4", "%zz", "a%g1", "100%"}) EXPECT_EQ(QueryUnescape(bad), std::nullopt) << bad;
}

TEST(PathUnescape, KeepsPlus) {
  EXPECT_EQ(PathUnescape("/a+b/%2F"), "/a+b//");
  EXPECT_EQ(PathUnescape("/a%20b%2Fc+d"), "/a b/c+d");
  for (const char* bad : {"/%x", "/a%2", "/a%zz"}) EXPECT_EQ(PathUnescape(bad), std::nullopt) << bad;
}

TEST(ParseQuery, KeepsFirstAppearanceOrderAndSkipsBadPairs) {
  auto got = ParseQuery("b=1&a=x+y&b=2&flag&&bad=%zz&c;d=1&=orphan&e=");
  EXPECT_EQ(got, (QueryValues{{"b", {"1", "2"}}, {"a", {"x y"}}, {"flag", {""}}, {"e", {""}}}));
  EXPECT_TRUE(ParseQuery("").empty());
}

}  // namespace
}  // namespace quillmar
