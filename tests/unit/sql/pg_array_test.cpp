// PostgreSQL's array text form, as the server writes it and as its reader accepts it.
#include "sql/impl/pg_array.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmar::sql::impl {
namespace {

// The cells back as text: values quoted, NULL bare, sub-arrays in braces.
std::string Show(const Cell& cell) {
  // Null is tested before the data, so a missing value prints as bare NULL and stays apart from
  // the text 'NULL', which prints in quotes.
  if (cell.null) return "NULL";
  // Unset elements mark a plain value; an empty array has them set with size zero and so prints as
  // [] rather than ''.
  if (!cell.elements) return "'" + cell.data + "'";
  std::string out = "[";
  for (size_t i = 0; i < cell.elements->size(); ++i) {
    if (i > 0) out += " ";
    out += Show((*cell.elements)[i]);
  }
  return out + "]";
}

struct ArrayCase {
  std::string name;
  std::string text;
  // Goes to the parser as is; boxes hold commas in their own text, so their arrays part elements
  // with a semicolon.
  char delimiter;
  std::string want;  // empty: the text must be refused
};

class PgArrayTest : public ::testing::TestWithParam<ArrayCase> {};

TEST_P(PgArrayTest, Reads) {
  const ArrayCase& c = GetParam();
  auto cell = ParsePgArray(c.text, c.delimiter, nullptr);
  if (c.want.empty()) {
    EXPECT_FALSE(cell.ok()) << Show(*cell);
    return;
  }
  ASSERT_TRUE(cell.ok()) << cell.error().Text();
  EXPECT_FALSE(cell->null);
  EXPECT_EQ(Show(*cell), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PgArrayTest,
    ::testing::Values(
        ArrayCase{"Integers", "{1,2,3}", ',', "['1' '2' '3']"}, ArrayCase{"Empty", "{}", ',', "[]"},
        ArrayCase{"NullElementAndQuotedNullText", R"({NULL,"NULL",null})", ',', "[NULL 'NULL' NULL]"},
        ArrayCase{"QuotedWithEscapes", R"({"a b","q\"\\x","","{}",","})", ',', R"(['a b' 'q"\x' '' '{}' ','])"},
        ArrayCase{"UnquotedEscapesAndSpaces", R"({ a\,b , c\ })", ',', "['a,b' 'c ']"},
        ArrayCase{"UnicodeKept", "{\"ünï cødé\",😀}", ',', "['ünï cødé' '😀']"},
        ArrayCase{"TwoDimensions", "{{1,2},{3,NULL}}", ',', "[['1' '2'] ['3' NULL]]"},
        ArrayCase{"ThreeDimensions", "{{{1},{2}},{{3},{4}}}", ',', "[[['1'] ['2']] [['3'] ['4']]]"},
        ArrayCase{"LowerBoundsPrefix", "[0:1][-1:0]={{7,8},{9,10}}", ',', "[['7' '8'] ['9' '10']]"},
        ArrayCase{"BoxesUseSemicolons", "{(1,1),(0,0);(2,2),(1,1)}", ';', "['(1,1),(0,0)' '(2,2),(1,1)']"},
        ArrayCase{"RecordsQuoted", R"a({"(1,x)","(2,\"y z\")"})a", ',', R"a(['(1,x)' '(2,"y z")'])a"},
        ArrayCase{"SixLevelsRead", "{{{{{{1}}}}}}", ',', "[[[[[['1']]]]]]"},
        ArrayCase{"SevenLevelsRefused", "{{{{{{{1}}}}}}}", ',', ""},
        ArrayCase{"DeepNestingRefused", std::string(100000, '{') + std::string(100000, '}'), ',', ""},
        ArrayCase{"NotAnArray", "1,2", ',', ""}, ArrayCase{"Unterminated", "{1,2", ',', ""},
        ArrayCase{"UnterminatedQuote", R"({"a)", ',', ""}, ArrayCase{"TrailingText", "{1}x", ',', ""},
        ArrayCase{"EmptyElement", "{1,,2}", ',', ""}, ArrayCase{"TrailingDelimiter", "{1,}", ',', ""},
        ArrayCase{"ValuesAndSubArraysMixed", "{1,{2}}", ',', ""},
        ArrayCase{"SubArraysAndValuesMixed", "{{1},2}", ',', ""}, ArrayCase{"BoundsWithoutBraces", "[1:2]=", ',', ""},
        ArrayCase{"BareQuoteInElement", R"({a"b})", ',', ""}),
    [](const ::testing::TestParamInfo<ArrayCase>& info) { return info.param.name; });

TEST(PgArrayDecodeTest, DecoderSeesEveryNonNullElementAndItsErrorFailsTheRead) {
  std::vector<std::string> seen;
  auto cell = ParsePgArray("{{a,NULL},{b,c}}", ',', [&](Cell& e) {
    seen.push_back(e.data);
    // The decoder gets the cell itself by reference, so this edit shows up in the result; the null
    // cell skips it and stays NULL.
    e.data += "!";
    return Error();
  });
  ASSERT_TRUE(cell.ok()) << cell.error().Text();
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Show(*cell), "[['a!' NULL] ['b!' 'c!']]");

  // The first element decodes well, yet the error on b becomes the error of the whole read, with
  // its text unchanged.
  auto failed = ParsePgArray("{a,b}", ',', [](Cell& e) { return e.data == "b" ? errors::New("bad b") : Error(); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Text(), "bad b");
}

}  // namespace
}  // namespace quillmar::sql::impl
