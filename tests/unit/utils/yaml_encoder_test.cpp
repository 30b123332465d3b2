#include "utils/yaml_encoder.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <string>

namespace quillmar::utils {
namespace {

YAML::Node Reread(const Value& value) {
  Result<std::string> text = EncodeYaml(value);
  EXPECT_TRUE(text.ok()) << text.error().Text();
  return YAML::Load(text.ok() ? *text : std::string());
}

// A text a YAML reader would resolve to a number, boolean or null comes out
// quoted (yaml-cpp tags a quoted scalar "!", a plain one "?"); every text,
// risky or not, reads back as itself.
TEST(EncodeYaml, TextsThatResolveToOtherTypesAreQuoted) {
  struct textCase {
    std::string text;
    bool quoted;
  };
  const textCase cases[] = {
      {"200", true},   {"-7", true},     {"0x1F", true},    {"0o17", true},   {"1.5", true},   {"1e3", true},
      {".inf", true},  {"-.inf", true},  {".nan", true},    {"12:30", true},  {"true", true},  {"False", true},
      {"on", true},    {"OFF", true},    {"yes", true},     {"n", true},      {"null", true},  {"~", true},
      {"", true},      {"| text", true}, {"a: b", true},    {"- x", true},    {"#c", true},    {"x\ny", true},
      {" lead", true}, {"name", false},  {"3.0.3", false},  {"a b", false},   {"v1", false},   {"$.user.id", false},
  };
  for (const auto& c : cases) {
    YAML::Node node = Reread(Map{{"k", c.text}, {c.text, "as key"}});
    ASSERT_TRUE(node["k"].IsScalar()) << c.text;
    EXPECT_EQ(node["k"].as<std::string>(), c.text);
    EXPECT_EQ(node["k"].Tag() == "!", c.quoted) << "'" << c.text << "'";
    bool key_found = false;
    for (const auto& member : node) {
      if (member.first.as<std::string>() != c.text) continue;
      key_found = true;
      EXPECT_EQ(member.first.Tag() == "!", c.quoted) << "key '" << c.text << "'";
    }
    EXPECT_TRUE(key_found) << c.text;
  }
}

TEST(EncodeYaml, ScalarsAndNestingReadBack) {
  YAML::Node node = Reread(Map{{"int", int64_t{-42}},
                               {"double", 2.5},
                               {"bool", true},
                               {"null", Value()},
                               {"list", List{1, "two", List{}}},
                               {"map", Map{}}});
  EXPECT_EQ(node["int"].as<int64_t>(), -42);
  EXPECT_EQ(node["int"].Tag(), "?");
  EXPECT_DOUBLE_EQ(node["double"].as<double>(), 2.5);
  EXPECT_TRUE(node["bool"].as<bool>());
  EXPECT_TRUE(node["null"].IsNull());
  ASSERT_TRUE(node["list"].IsSequence());
  ASSERT_EQ(node["list"].size(), 3u);
  EXPECT_EQ(node["list"][1].as<std::string>(), "two");
  EXPECT_TRUE(node["list"][2].IsSequence());
  EXPECT_TRUE(node["map"].IsMap());
  EXPECT_EQ(node["map"].size(), 0u);
}

TEST(EncodeYaml, MembersComeInSortedKeyOrderForMapsAndRecords) {
  Record record;
  record.Add("zeta", 1).Add("alpha", Map{{"b", 1}, {"a", 2}}).Add("Mid", 3);
  Result<std::string> text = EncodeYaml(Value(std::move(record)));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "Mid: 3\nalpha:\n  a: 2\n  b: 1\nzeta: 1\n");
}

TEST(EncodeYaml, RefusesWhatYamlCannotHold) {
  struct opaque final : NativeObject {};
  EXPECT_FALSE(EncodeYaml(Map{{"x", NativePtr(std::make_shared<opaque>())}}).ok());

  Value deep = List{};
  for (int i = 0; i < kMaxValueDepth + 1; ++i) deep = List{deep};
  EXPECT_FALSE(EncodeYaml(deep).ok());
}

}  // namespace
}  // namespace quillmar::utils
