/*
 * Checks how ParseQueryText types a single text and how UrlQueryToData turns a whole query string
 * into indented JSON.
 */
#include "ctrl/url_query_data.h"

#include <gtest/gtest.h>

namespace quillmar::ctrl {
namespace {

TEST(UrlQueryData, ValuesAreConvertedByTheirText) {
  struct Case {
    std::string text;
    Value want;
  };
  // Blanks around a number or boolean are ignored, and 2.0 equals the integer 2. 1e400 exceeds the
  // range of a double, so it stays text.
  const Case cases[] = {
      {"TRUE", Value(true)},       {" false ", Value(false)}, {"2", Value(2)},         {"-7", Value(-7)},
      {"2.0", Value(2)},           {"2.5", Value(2.5)},       {"1e3", Value(1000)},    {" 10 ", Value(10)},
      {"Abc", Value("Abc")},       {"inf", Value("inf")},     {"NaN", Value("NaN")},   {"0x10", Value("0x10")},
      {"1e400", Value("1e400")},   {"", Value("")},           {"1.", Value(1)},        {"e5", Value("e5")},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseQueryText(c.text), c.want) << c.text;
}

TEST(UrlQueryData, ListsFromBracketNamesAndTabIndentedJson) {
  // The first page wins over the later 3, ids[] gathers its values in order, and keys come out
  // sorted.
  auto json = UrlQueryToData("page=2&ids[]=1&ids[]=x&flag=TRUE&page=3&q=%3Cscript%3E");
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(*json,
            "{\n\t\t\"flag\": true,\n\t\t\"ids\": [\n\t\t\t\t1,\n\t\t\t\t\"x\"\n\t\t],\n\t\t\"page\": 2,\n"
            "\t\t\"q\": \"\\u003cscript\\u003e\"\n}");
  EXPECT_EQ(*UrlQueryToData(""), "{}");
  EXPECT_EQ(*UrlQueryToData("limit=10&q=Abc"), "{\n\t\t\"limit\": 10,\n\t\t\"q\": \"Abc\"\n}");
}

}  // namespace
}  // namespace quillmar::ctrl
