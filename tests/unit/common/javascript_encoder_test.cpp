#include "common/javascript_encoder.h"

#include <gtest/gtest.h>

#include "common/json.h"

namespace quillmar {
namespace {

TEST(JavascriptEncoder, DecodesFromTextOrLines) {
  struct Case {
    const char* json;
    const char* js;  // nullptr: decoding fails
  };
  for (const Case& c : {Case{R"j(["a()", "b()"])j", "a()\nb()"}, Case{R"j("single()")j", "single()"}, Case{"[]", ""},
                        Case{"5", nullptr}, Case{R"(["a", 1])", nullptr}, Case{"{}", nullptr}}) {
    JavascriptEncoder encoder;
    Error err = encoder.Decode(*json::Parse(c.json));
    if (c.js == nullptr) {
      EXPECT_EQ(err.Text(), "this type should be string|array") << c.json;
      continue;
    }
    EXPECT_FALSE(err) << c.json;
    EXPECT_EQ(encoder.GetJs(), c.js);
  }
}

TEST(JavascriptEncoder, FallsBackOnlyWhenNoLineWasWritten) {
  EXPECT_EQ(JavascriptEncoder().GetJsOr("return true;"), "return true;");
  EXPECT_EQ(JavascriptEncoder({"a();"}).GetJsOr("return true;"), "a();");
}

}  // namespace
}  // namespace quillmar
