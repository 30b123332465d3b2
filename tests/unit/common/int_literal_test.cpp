/*
 * Checks two integer parsers that report success, bad syntax or a value out of range, and store
 * the number through a reference. One accepts prefixes, octal and digit separators, the other
 * plain decimal only.
 */
#include "common/int_literal.h"

#include <gtest/gtest.h>

namespace quillmar {
namespace {

struct IntCase {
  const char* text;
  IntParse want;
  int64_t value;
};

// A leading zero means octal, so 017 is 1*8+7 = 15 and 08 is a syntax error. An underscore may
// stand between digits or right after a prefix, but not doubled, first or last.
TEST(ParseIntLiteral, AcceptsLiteralForms) {
  const IntCase cases[] = {
      {"8080", IntParse::Ok, 8080},
      {"-12", IntParse::Ok, -12},
      {"+7", IntParse::Ok, 7},
      {"0x1F", IntParse::Ok, 31},
      {"0X1f", IntParse::Ok, 31},
      {"0o17", IntParse::Ok, 15},
      {"017", IntParse::Ok, 15},
      {"0b101", IntParse::Ok, 5},
      {"1_000", IntParse::Ok, 1000},
      {"0x_ff", IntParse::Ok, 255},
      {"0", IntParse::Ok, 0},
      {"9223372036854775807", IntParse::Ok, INT64_MAX},
      {"-9223372036854775808", IntParse::Ok, INT64_MIN},
      {"9223372036854775808", IntParse::Range, 0},
      {"abc", IntParse::Syntax, 0},
      {"", IntParse::Syntax, 0},
      {"-", IntParse::Syntax, 0},
      {"08", IntParse::Syntax, 0},
      {"1__0", IntParse::Syntax, 0},
      {"_1", IntParse::Syntax, 0},
      {"1_", IntParse::Syntax, 0},
      {"0x", IntParse::Syntax, 0},
      {"12.5", IntParse::Syntax, 0},
      {" 1", IntParse::Syntax, 0},
  };
  for (const auto& c : cases) {
    int64_t got = 0;
    EXPECT_EQ(ParseIntLiteral(c.text, got), c.want) << c.text;
    // The stored number is compared only on success, so the value in failing rows is a filler.
    if (c.want == IntParse::Ok) {
      EXPECT_EQ(got, c.value) << c.text;
    }
  }
}

TEST(ParseDecimal, OnlyPlainBaseTen) {
  int64_t got = 0;
  EXPECT_EQ(ParseDecimal("-50", got), IntParse::Ok);
  EXPECT_EQ(got, -50);
  // Unlike in the literal parser, a leading zero has no meaning here: 050 is fifty, not forty.
  EXPECT_EQ(ParseDecimal("050", got), IntParse::Ok);
  EXPECT_EQ(got, 50);
  EXPECT_EQ(ParseDecimal("0x10", got), IntParse::Syntax);
  EXPECT_EQ(ParseDecimal("1_0", got), IntParse::Syntax);
  EXPECT_EQ(ParseDecimal("99999999999999999999", got), IntParse::Range);
}

}  // namespace
}  // namespace quillmar
