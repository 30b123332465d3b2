#include "common/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillmar {
namespace {

struct DoubleCase {
  const char* name;
  double value;
  const char* text;
};

class WriteDoubleTest : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(WriteDoubleTest, UsesShortestWireForm) {
  std::string out;
  json::WriteDouble(GetParam().value, out);
  EXPECT_EQ(out, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Numbers, WriteDoubleTest,
                         ::testing::Values(DoubleCase{"whole", 5.0, "5"}, DoubleCase{"zero", 0.0, "0"},
                                           DoubleCase{"negative_zero", -0.0, "-0"},
                                           DoubleCase{"fraction", 0.1, "0.1"},
                                           DoubleCase{"third", 1.0 / 3, "0.3333333333333333"},
                                           DoubleCase{"big_fixed", 1e20, "100000000000000000000"},
                                           DoubleCase{"exp_boundary", 1e21, "1e+21"},
                                           DoubleCase{"small_fixed_boundary", 0.000001, "0.000001"},
                                           DoubleCase{"small_exp", 1e-7, "1e-7"},
                                           DoubleCase{"small_exp_two_digits", 1.5e-10, "1.5e-10"},
                                           DoubleCase{"negative_big", -1.5e300, "-1.5e+300"},
                                           DoubleCase{"max_safe", 9007199254740993.0, "9007199254740992"}),
                         [](const auto& info) { return info.param.name; });

TEST(JsonWriter, SortsMapKeysAndKeepsRecordOrder) {
  Map m;
  m.Set("zeta", 1);
  m.Set("alpha", 2);
  m.Set("Beta", 3);
  Record r{{"zeta", 1}, {"alpha", Value(List{true, nullptr})}};
  EXPECT_EQ(json::ToString(Value(m)), R"({"Beta":3,"alpha":2,"zeta":1})");
  EXPECT_EQ(json::ToString(Value(r)), R"({"zeta":1,"alpha":[true,null]})");
}

TEST(JsonWriter, EscapesHtmlControlAndLineSeparators) {
  std::string in = "<a href=\"x\">&</a>\n\t\x01\\ \xE2\x80\xA8\xE2\x80\xA9 \xC3\xA9";
  EXPECT_EQ(json::ToString(Value(in)),
            R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e\n\t\u0001\\ \u2028\u2029 )"
            "\xC3\xA9\"");
  json::WriteOptions plain;
  plain.escape_html = false;
  EXPECT_EQ(json::ToString(Value("<&>"), plain), R"("<&>")");
}

TEST(JsonWriter, ReplacesInvalidUtf8) {
  EXPECT_EQ(json::ToString(Value(std::string("a\xFF" "b\xC3"))), R"("a\ufffdb\ufffd")");
  EXPECT_EQ(json::ToString(Value(std::string("\xED\xA0\x80"))), R"("\ufffd\ufffd\ufffd")");
}

TEST(JsonWriter, BytesAsBase64AndNativeByExport) {
  struct Thing : NativeObject {
    Value Export() const override { return Value(Map{{"k", "v"}}); }
  };
  List l{Value(Bytes{"hello"}), Value(Bytes{""}), Value(Bytes{"ab"}), Value(NativePtr(std::make_shared<Thing>()))};
  EXPECT_EQ(json::ToString(Value(l)), R"(["aGVsbG8=","","YWI=",{"k":"v"}])");
}

TEST(JsonWriter, IntegersAndIndent) {
  Map m{{"n", Value(int64_t{-9223372036854775807LL - 1})}, {"l", Value(List{1, 2})}, {"e", Value(Map{})}};
  json::WriteOptions o;
  o.indent = "\t\t";
  o.trailing_newline = true;
  EXPECT_EQ(json::ToString(Value(m), o), "{\n\t\t\"e\": {},\n\t\t\"l\": [\n\t\t\t\t1,\n\t\t\t\t2\n\t\t],\n\t\t\"n\": "
                                         "-9223372036854775808\n}\n");
}

TEST(JsonWriter, RefusesNonFiniteNumbers) {
  auto r = json::Marshal(Value(List{std::numeric_limits<double>::quiet_NaN()}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "json: unsupported value: NaN");
  EXPECT_FALSE(json::Marshal(Value(-std::numeric_limits<double>::infinity())).ok());
}

TEST(JsonReader, ParsesIntegersExactlyAndLastDuplicateWins) {
  auto r = json::Parse(R"( {"b": 1, "a": [1.5, "x\u003c", null, false], "b": 2, "big": 12345678901234567890} )");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  const Map& m = r->AsMap();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_TRUE(m.Find("b")->IsInt());
  EXPECT_EQ(m.Find("b")->AsInt(), 2);
  EXPECT_EQ(m.Find("a")->AsList()[1].AsString(), "x<");
  EXPECT_TRUE(m.Find("big")->IsDouble());
  EXPECT_EQ(json::ToString(*r), R"({"a":[1.5,"x\u003c",null,false],"b":2,"big":12345678901234567000})");
}

TEST(JsonReader, ExactlyOneValueVersusFirstValue) {
  EXPECT_FALSE(json::Parse("{} {}").ok());
  EXPECT_FALSE(json::Parse("[1] x").ok());
  auto first = json::ParseFirst("{\"a\":1} trailing garbage");
  ASSERT_TRUE(first.ok()) << first.error().Text();
  EXPECT_EQ(first->AsMap().Find("a")->AsInt(), 1);
  EXPECT_EQ(json::Parse("  ").error().Text(), "unexpected end of JSON input");
  EXPECT_EQ(json::ParseFirst("").error().Text(), "EOF");
  EXPECT_FALSE(json::ParseFirst("{\"a\":").ok());
  // A NUL ended the input for the parser, so anything after it was accepted.
  for (std::string_view nul : {std::string_view("5\0", 2), std::string_view("1\0x", 3),
                               std::string_view("{\"a\":1}\0garbage", 15)}) {
    EXPECT_FALSE(json::Parse(nul).ok()) << nul.size();
  }
  auto bad = json::Parse("{\"a\" 1}");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text().rfind("invalid JSON: ", 0), 0u) << bad.error().Text();
}

TEST(JsonReader, RoundTripsNestedDocument) {
  std::string text = R"({"a":{"b":[{"c":"\u2028"},[],{}],"d":-0.5},"e":"Ã©\n"})";
  auto r = json::Parse(text);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(json::ToString(*r), text);
}

// Integers beyond 2^53 were read as doubles and rounded (9007199254740993 became
// ...992), so a value read from the API and sent back changed.
TEST(JsonReader, IntegersBeyondTwoToThe53AreNotRounded) {
  struct Case {
    const char* text;
    bool is_int;
    const char* written;
  } cases[] = {
      {"9007199254740993", true, "9007199254740993"},
      {"-9223372036854775808", true, "-9223372036854775808"},
      {"9223372036854775807", true, "9223372036854775807"},
      {"9223372036854775808", false, "9223372036854776000"},
      {"1.0", false, "1"},
      {"1e3", false, "1000"},
      {"-0", true, "0"},
  };
  for (const auto& c : cases) {
    auto r = json::Parse(c.text);
    ASSERT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(r->IsInt(), c.is_int) << c.text;
    EXPECT_EQ(json::ToString(*r), c.written) << c.text;
  }
}

std::string Nested(size_t depth, const char* open, const char* close) {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += open;
  for (size_t i = 0; i < depth; ++i) s += close;
  return s;
}

// A body nested 100,000 levels deep crashed the process on the stack.
TEST(JsonReader, DeepNestingIsRefusedNotACrash) {
  for (size_t depth : {size_t{129}, size_t{100000}, size_t{2000000}}) {
    for (auto [open, close] : {std::pair{"[", "]"}, std::pair{"{\"a\":", "}"}}) {
      auto r = json::Parse(Nested(depth, open, close));
      ASSERT_FALSE(r.ok()) << depth << open;
      EXPECT_EQ(r.error().Text(), "invalid JSON: nested deeper than 128 levels");
    }
  }
  auto at_limit = json::Parse(Nested(kMaxValueDepth, "[", "]"));
  ASSERT_TRUE(at_limit.ok()) << at_limit.error().Text();
  // Cut off deep inside: refused the same way, not read as far as it goes.
  EXPECT_FALSE(json::Parse(std::string(500000, '[')).ok());
}

// However a value got deep, freeing it must not recurse once per level.
TEST(Value, DestroyingAVeryDeepValueDoesNotOverflowTheStack) {
  for (int kind = 0; kind < 3; ++kind) {
    Value v;
    for (int i = 0; i < 500000; ++i) {  // far past what recursion survives
      // Built by moves: an initializer list would copy the chain every time.
      if (kind == 0) {
        List l;
        l.push_back(std::move(v));
        l.push_back(1);
        v = Value(std::move(l));
      } else if (kind == 1) {
        Map m;
        m.Set("x", std::move(v));
        v = Value(std::move(m));
      } else {
        Record r;
        r.Add("x", std::move(v));
        v = Value(std::move(r));
      }
    }
    EXPECT_TRUE(v.IsList() || v.IsMap() || v.IsRecord());
  }
}

TEST(Value, MovedFromValueIsNullAndCopiesAreDeep) {
  Value a(List{"x", Map{{"k", Value(Bytes{"\x01"})}}});
  Value b = a;
  Value c = std::move(a);
  EXPECT_TRUE(a.IsNull());  // NOLINT(bugprone-use-after-move): the contract under test
  EXPECT_EQ(b, c);
  // Copies share storage until one of them is changed.
  b.AsList()[0] = Value("y");
  EXPECT_EQ(c.AsList()[0].AsString(), "x");
  const Value shared = c;
  c.AsList().push_back(3);
  EXPECT_EQ(shared.AsList().size(), 2u);
  EXPECT_EQ(c.AsList().size(), 3u);
  // Assigning a value's own child to it keeps the child intact.
  c = std::move(c.AsList()[1]);
  EXPECT_EQ(json::ToString(c), R"({"k":"AQ=="})");
  c = c;
  EXPECT_TRUE(c.IsMap());
}

}  // namespace
}  // namespace quillmar
