/*
 * Decodes JSON objects into a struct by binding field names to members, and checks key matching,
 * defaults, error texts and trailing input.
 */
#include "common/json_decode.h"

#include <gtest/gtest.h>

#include "common/json.h"

namespace quillmar {
namespace {

struct Def {
  std::string id;
  std::string type;
  bool is_public = true;
  int64_t timeout = 30;
  std::vector<std::string> methods;
  Value extra;
};

// The callback binds every member of d, which must outlive the decoding. The last argument
// prefixes field names in errors, as in "def.id".
Result<Def> Decode(std::string_view text, bool first = false) {
  Def d;
  auto r = json::DecodeObject(
      text, first,
      [&](json::FieldBinder& b) {
        b.Bind("id", d.id).Bind("type", d.type).Bind("public", d.is_public).Bind("timeout", d.timeout);
        b.Bind("methods", d.methods).Bind("extra", d.extra);
        return Error();
      },
      "def");
  if (!r.ok()) return r.error();
  return d;
}

// Both "ID" and "id" are present, and the exact spelling wins although it comes second. "TYPE" has
// no exact rival and still matches; unknown keys are ignored.
TEST(FieldBinder, ExactKeyWinsThenCaseInsensitive) {
  auto d = Decode(R"({"ID":"upper","id":"exact","TYPE":"sql","Unknown":1})");
  ASSERT_TRUE(d.ok()) << d.error().Text();
  EXPECT_EQ(d->id, "exact");
  EXPECT_EQ(d->type, "sql");
}

TEST(FieldBinder, NullLeavesDefaults) {
  auto d = Decode(R"({"public":null,"timeout":null,"methods":null})");
  ASSERT_TRUE(d.ok());
  EXPECT_TRUE(d->is_public);
  EXPECT_EQ(d->timeout, 30);
  EXPECT_TRUE(d->methods.empty());
}

// Nothing is converted: 1.5 is refused for an integer, and one wrong list element fails the field.
TEST(FieldBinder, WrongKindNamesTheField) {
  struct Case {
    const char* text;
    const char* field;
  };
  for (auto c : {Case{R"({"id":5})", "def.id"}, Case{R"({"timeout":1.5})", "def.timeout"},
                 Case{R"({"public":"yes"})", "def.public"}, Case{R"({"methods":"GET"})", "def.methods"},
                 Case{R"({"methods":["GET",3]})", "def.methods"}}) {
    auto d = Decode(c.text);
    ASSERT_FALSE(d.ok()) << c.text;
    EXPECT_NE(d.error().Text().find(c.field), std::string::npos) << d.error().Text();
  }
}

TEST(FieldBinder, NotAnObjectFails) {
  EXPECT_FALSE(Decode("[]").ok());
  EXPECT_FALSE(Decode("\"x\"").ok());
  // A top-level null counts as an object without fields, so decoding succeeds and the defaults
  // stay.
  EXPECT_TRUE(Decode("null").ok());
}

// By default text after the first value is an error; with the flag set, decoding stops after it.
TEST(FieldBinder, FirstValueOnlyIgnoresTrailingText) {
  EXPECT_FALSE(Decode(R"({"id":"a"} {"id":"b"})").ok());
  auto d = Decode(R"({"id":"a"} {"id":"b"})", true);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->id, "a");
}

TEST(FieldBinder, KeepsRawValues) {
  auto d = Decode(R"({"extra":{"b":[1,"x"]},"timeout":60})");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(json::ToString(d->extra), R"({"b":[1,"x"]})");
  EXPECT_EQ(d->timeout, 60);
}

}  // namespace
}  // namespace quillmar
