/*
 * Checks the conversion of free-form names into lowerCamelCase and UpperCamelCase. Two tables of
 * input and expected output share one case type, and each runs through its own converter.
 */
#include "utils/camel_case.h"

#include <gtest/gtest.h>

namespace quillmar::utils {
namespace {

struct Case {
  const char* name;
  const char* in;
  const char* want;
};

class LowerCamelCaseTest : public ::testing::TestWithParam<Case> {};
TEST_P(LowerCamelCaseTest, Converts) { EXPECT_EQ(ToLowerCamelCase(GetParam().in), GetParam().want); }

// Separators vanish and capitalise the next letter, even at the start, so -abc gives Abc. A digit
// does so too: 1st place becomes 1StPlace. A dropped byte uses up the pending capital, hence a-$b
// gives ab. Capitals that follow a capital are lowered, so HTTPServer loses its word boundary.
INSTANTIATE_TEST_SUITE_P(
    Examples, LowerCamelCaseTest,
    ::testing::Values(Case{"underscore", "order_items", "orderItems"}, Case{"dash_acronym", "user-ID", "userId"},
                      Case{"acronym", "UserID", "userId"}, Case{"blank", "Main Table", "mainTable"},
                      Case{"dash", "results-table", "resultsTable"}, Case{"after_digit", "table1data", "table1Data"},
                      Case{"dropped_byte", "a$b", "ab"}, Case{"unchanged", "search", "search"},
                      Case{"data_form", "data_form", "dataForm"}, Case{"empty", "", ""},
                      Case{"only_blanks", "  \t ", ""}, Case{"trimmed", "  Main Table\n", "mainTable"},
                      Case{"dot", "user.name", "userName"}, Case{"leading_separator", "-abc", "Abc"},
                      Case{"separator_then_other", "a-$b", "ab"}, Case{"capital_run", "HTTPServer", "httpserver"},
                      Case{"non_ascii_dropped", "caf\xC3\xA9_bar", "cafBar"},
                      Case{"leading_digit", "1st place", "1StPlace"}),
    [](const auto& info) { return info.param.name; });

class UpperCamelCaseTest : public ::testing::TestWithParam<Case> {};
TEST_P(UpperCamelCaseTest, Converts) { EXPECT_EQ(ToUpperCamelCase(GetParam().in), GetParam().want); }

// The first letter is raised and the rest follows the same rules: ABC becomes Abc, and UserID
// becomes UserId.
INSTANTIATE_TEST_SUITE_P(
    Examples, UpperCamelCaseTest,
    ::testing::Values(Case{"dashes", "users-fetch-by-username", "UsersFetchByUsername"},
                      Case{"small_first", "order_items", "OrderItems"}, Case{"capital_first", "UserID", "UserId"},
                      Case{"leading_capitals", "ABC", "Abc"}, Case{"empty", "", ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quillmar::utils
