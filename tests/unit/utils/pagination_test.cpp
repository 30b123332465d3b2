/*
 * Checks how loosely typed paging parameters become whole numbers and how those numbers shape a
 * paged response. The tests wrap parameters with Safe, hand them to the getters, to
 * CalculateOffset or to PaginatedResponse, and compare integers or the resulting JSON text. Input
 * that cannot be read as an integer is expected to count as 0, not to raise an error.
 */
#include "utils/pagination.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/json.h"
#include "unit/request/test_doubles.h"

namespace quillmar::utils {
namespace {

using request::testing::Safe;

TEST(Pagination, ConvertsEveryKindOfInput) {
  // Text may carry a base prefix, so "010" is octal 8. A fraction is accepted only when it
  // consists of zeros: "2.00" gives 2, while "2.50" and "2." give 0. "20" and "100" would shrink
  // if zeros were stripped without a decimal point in front of them.
  const std::pair<Value, int64_t> cases[] = {
      {Value(7), 7},
      {Value(-3), -3},
      {Value(2.9), 2},
      {Value(-2.9), -2},
      {Value(1e30), 0},
      {Value(std::nan("")), 0},
      {Value(true), 1},
      {Value(false), 0},
      {Value(), 0},
      {Value("12"), 12},
      {Value("-4"), -4},
      {Value("2.00"), 2},
      {Value("2.0"), 2},
      {Value("2.50"), 0},
      {Value("2."), 0},
      {Value("20"), 20},
      {Value("100"), 100},
      {Value("0x10"), 16},
      {Value("0o17"), 15},
      {Value("010"), 8},
      {Value("0b11"), 3},
      {Value("1_000"), 1000},
      {Value(" 5"), 0},
      {Value("abc"), 0},
      {Value(""), 0},
      {Value("99999999999999999999"), 0},
      {Value(List{Value(1)}), 0},
      {Value(Map{{"a", Value(1)}}), 0},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(ToPaginationInt(in), want) << json::ToString(in);
    EXPECT_EQ(GetLimit(Safe({{"limit", in}})), want) << json::ToString(in);
  }
  EXPECT_EQ(GetPage(Safe({{"page", Value("3")}})), 3);
  EXPECT_EQ(GetOffset(Safe({{"offset", Value(5.0)}})), 5);
  EXPECT_EQ(GetLimit(Safe({})), 0);
  EXPECT_EQ(GetPage(Safe({{"limit", Value(4)}})), 0);
}

TEST(Pagination, CalculateOffset) {
  struct Case {
    Value page, limit, offset;
    int64_t want;
  };
  // Page 3 with limit 20 starts at (3 - 1) * 20 = 40. An offset of 0 or -1 does not win, and page
  // -2 yields 0 instead of -60.
  const Case cases[] = {
      {Value(3), Value(20), Value(), 40},
      {Value("3"), Value(20.0), Value(0), 40},
      {Value(3), Value(20), Value(5), 5},          // an offset wins over page and limit
      {Value(1), Value(20), Value(), 0},
      {Value(0), Value(20), Value(), 0},
      {Value(-2), Value(20), Value(-1), 0},
      {Value(3), Value(0), Value(), 0},
      {Value(INT64_MAX), Value(INT64_MAX), Value(), std::numeric_limits<int64_t>::max()},  // saturates
  };
  for (const Case& c : cases) {
    auto safe = Safe({{"page", c.page}, {"limit", c.limit}, {"offset", c.offset}});
    EXPECT_EQ(CalculateOffset(safe), c.want) << json::ToString(c.page) << " " << json::ToString(c.limit) << " "
                                             << json::ToString(c.offset);
  }
}

TEST(Pagination, PagesRoundUp) {
  // A limit of zero or less means one page, yet a total of 0 with a positive limit means none. The
  // last row needs integer arithmetic, since a double cannot hold INT64_MAX exactly.
  const std::tuple<int64_t, int64_t, int64_t> cases[] = {
      // limit, total, pages
      {10, 25, 3}, {10, 30, 3}, {0, 25, 1}, {-5, 25, 1}, {10, 0, 0}, {10, 1, 1}, {1, INT64_MAX, INT64_MAX},
  };
  for (const auto& [limit, total, pages] : cases) {
    Record r = PaginatedResponse(Safe({{"limit", Value(limit)}, {"page", Value(2)}}), total, {});
    EXPECT_EQ(*r.Find("pages"), Value(pages)) << limit << " " << total;
  }
}

TEST(Pagination, ResponseMembersInOrder) {
  List rows{Value(Map{{"id", Value(1)}}), Value(Map{{"id", Value(2)}})};
  Record r = PaginatedResponse(Safe({{"limit", Value("2")}, {"page", Value(1.0)}}), 5, rows);
  // The count is the total passed in, 5, not the two rows supplied.
  EXPECT_EQ(json::ToString(Value(r)), R"({"results":[{"id":1},{"id":2}],"count":5,"pages":3,"page":1})");
  EXPECT_EQ(json::ToString(Value(PaginatedResponse(Safe({}), 0, {}))),
            R"({"results":[],"count":0,"pages":1,"page":0})");
}

}  // namespace
}  // namespace quillmar::utils
