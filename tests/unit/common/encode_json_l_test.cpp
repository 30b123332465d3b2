/*
 * Checks that a value becomes one line of compact JSON with ordered keys and escaped line feeds,
 * and that NaN gives an error.
 */
#include "common/encode_json_l.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillmar {
namespace {

TEST(EncodeJsonL, OneCompactLineWithoutLineEnd) {
  Value v(Map{{"text", Value("two\nlines")}, {"n", Value(1.0)}, {"list", Value(List{Value(true), Value()})}});
  auto out = EncodeJsonL(v);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, R"({"list":[true,null],"n":1,"text":"two\nlines"})");
  EXPECT_FALSE(EncodeJsonL(Value(std::nan(""))).ok());
}

}  // namespace
}  // namespace quillmar
