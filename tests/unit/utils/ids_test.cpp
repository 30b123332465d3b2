/*
 * Checks the small text types that definition files are decoded into: ids, camel-case ids,
 * multi-line scripts and bodies of any JSON kind. Some tests push a JSON text through Decode,
 * which binds one member of each type to a Definition, then compare the accessors or the values
 * written back. Others call a type's own Decode with a single parsed value.
 */
#include "utils/ids.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "common/json_decode.h"

namespace quillmar::utils {
namespace {

Value Json(const char* text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  // A bad text has already failed the test, so an empty value stands in rather than reading a
  // failed result.
  return v.ok() ? *v : Value();
}

// A definition with one member of each kind, decoded the way registries do.
struct Definition {
  GeneralId id;
  CamelCaseId component;
  MultiLineText script;
  StringOrAnyObject body;
};

Result<Definition> Decode(const char* text) {
  Definition d;
  auto decoded = json::DecodeObject(
      text, false,
      [&](json::FieldBinder& b) {
        b.BindWith("id", [&](const Value& v) { return d.id.Decode(v); })
            .BindWith("component", [&](const Value& v) { return d.component.Decode(v); })
            .BindWith("script", [&](const Value& v) { return d.script.Decode(v); })
            .BindWith("body", [&](const Value& v) { return d.body.Decode(v); });
        return Error();
      },
      "definition");
  if (!decoded.ok()) return decoded.error();
  return d;
}

TEST(Ids, DecodeFromDefinitionFiles) {
  // The key ID fills the member bound as id: this decoding matches names without regard to case.
  auto d = Decode(R"({"ID": "orders-select", "component": "results-table",
                      "script": ["const a = 1;", "return a;"], "body": {"b": ":name", "a": 1.0}})");
  ASSERT_TRUE(d.ok()) << d.error().Text();
  EXPECT_EQ(d->id.String(), "orders-select");
  EXPECT_EQ(d->component.Raw(), "results-table");
  EXPECT_EQ(d->component.String(), "resultsTable");
  EXPECT_EQ(d->script.String(), "const a = 1;\nreturn a;");
  // Keys come out sorted and 1.0 as 1, since the body keeps JSON written anew and not the source
  // text.
  EXPECT_EQ(d->body.Data(), R"({"a":1,"b":":name"})");
}

TEST(Ids, WriteBack) {
  auto d = Decode(R"({"id": "x<y", "component": "user_ID", "script": "one line", "body": "raw <text>"})");
  ASSERT_TRUE(d.ok()) << d.error().Text();
  EXPECT_EQ(json::ToString(d->id.ToValue()), R"("x\u003cy")");
  // The converted form is written back, so user_ID cannot be recovered from this value.
  EXPECT_EQ(json::ToString(d->component.ToValue()), R"("userId")");
  EXPECT_EQ(json::ToString(d->script.ToValue()), R"("one line")");
  EXPECT_EQ(d->body.Data(), "raw <text>");
  EXPECT_EQ(d->body.ToValue(), Value(Bytes{"raw <text>"}));
}

TEST(Ids, StringOrAnyObjectKeepsEveryJsonKindAsText) {
  struct Row {
    const char* json;
    const char* data;
  };
  for (Row r : {Row{R"("plain")", "plain"}, Row{"[1,\"<b>\",true]", "[1,\"<b>\",true]"}, Row{"12.5", "12.5"},
                Row{"false", "false"}, Row{R"({"k":{"n":null}})", R"({"k":{"n":null}})"}}) {
    StringOrAnyObject s;
    ASSERT_FALSE(s.Decode(Json(r.json)));
    // Text loses its quotes, while other kinds stay compact JSON with < left unescaped, unlike the
    // json::ToString output above.
    EXPECT_EQ(s.Data(), r.data) << r.json;
  }
}

TEST(Ids, WrongKindsFailWithTheRawJson) {
  MultiLineText text;
  EXPECT_EQ(text.Decode(Json(R"({"a":1})")).Text(),
            R"(error - provided value should be text or multi line text is {"a":1})");
  // One item that is not text spoils the list, and the error shows the list in full.
  EXPECT_EQ(text.Decode(Json(R"(["a",2])")).Text(),
            R"(error - provided value should be text or multi line text is ["a",2])");
  EXPECT_EQ(text.Decode(Json("7")).Text(), "error - provided value should be text or multi line text is 7");
  GeneralId id;
  EXPECT_EQ(id.Decode(Json("5")).Text(), "error - provided value should be text is 5");
  CamelCaseId cid;
  EXPECT_EQ(cid.Decode(Json("[\"a\"]")).Text(), R"(error - provided value should be text is ["a"])");

  // The member's own error passes through the decoder with no prefix added.
  auto d = Decode(R"({"id": "ok", "script": 3})");
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().Text(), "error - provided value should be text or multi line text is 3");
}

TEST(Ids, NullAndEmptyListLeaveEmptyValues) {
  auto d = Decode(R"({"id": null, "component": null, "script": [], "body": null})");
  ASSERT_TRUE(d.ok()) << d.error().Text();
  EXPECT_EQ(d->id.String(), "");
  EXPECT_EQ(d->component.String(), "");
  EXPECT_EQ(d->script.String(), "");
  EXPECT_TRUE(d->body.empty());
}

}  // namespace
}  // namespace quillmar::utils
