#include "utils/validator.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/json.h"

namespace quillmar::utils {
namespace {

using interfaces::ValidationFailure;
using interfaces::ValidationFailures;

// Bad JSON in a table row is reported with its text and then treated as an empty map, so the row
// fails visibly instead of ending the run.
Map JsonMap(const char* text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok() && v->IsMap()) << text;
  return v.ok() && v->IsMap() ? v->AsMap() : Map();
}

// Failures as JSON: a field list becomes ["tag", "tag=param"], a nested map an
// object, a plain error the text "!" + error.
Value Render(const ValidationFailures& failures) {
  Map out;
  for (const auto& [key, f] : failures) {
    switch (f.kind()) {
      case ValidationFailure::Kind::Fields: {
        List tags;
        for (const auto& field : f.Fields()) {
          tags.push_back(Value(field.param.empty() ? field.tag : field.tag + "=" + field.param));
        }
        out.Set(key, Value(std::move(tags)));
        break;
      }
      case ValidationFailure::Kind::Nested: out.Set(key, Render(f.Nested())); break;
      case ValidationFailure::Kind::Plain: out.Set(key, Value("!" + f.error().Text())); break;
    }
  }
  return Value(std::move(out));
}

// One table row; the three texts after the name must each be a JSON object.
struct Case {
  // Becomes part of the generated test name, so it must be unique and use only letters, digits and
  // underscores.
  const char* name;
  const char* data;
  // Rules in a text are separated by commas, and blanks around them are ignored. Ordinary checks
  // stop at the first failure: "min=5,max=1" on "abc" reports only "min=5". Malformed rules do not
  // stop the run, so "min=abc,max,required=1,oneof=, len=2" reports all five. A map in place of a
  // text applies its rules one level deeper.
  const char* rules;
  // An empty object means that no rule failed. Data keys without a rule do not appear here.
  const char* want;
};

class ValidateMapTest : public ::testing::TestWithParam<Case> {};

TEST_P(ValidateMapTest, ReportsFailures) {
  Validator validator;
  auto failures = validator.ValidateMap(JsonMap(GetParam().data), JsonMap(GetParam().rules));
  // The expected text is parsed and written out again, so its spacing does not affect the
  // comparison.
  EXPECT_EQ(json::ToString(Render(failures)), json::ToString(Value(JsonMap(GetParam().want))));
}

// "omitempty" skips the checks for an empty or absent value, but an unknown rule such as "email"
// fails even then. Without "omitempty", min and max fail on an absent value and on a boolean. For
// a list of maps, a later failing element replaces an earlier one: element 0 lacks "name" and
// element 2 lacks "id", so only "id" is reported. An empty list passes, whereas a null or absent
// value under a map rule gives a plain error.
INSTANTIATE_TEST_SUITE_P(
    Rules, ValidateMapTest,
    ::testing::Values(
        Case{"required_fails_for_empty_values",
             R"({"null": null, "text": "", "zero": 0, "no": false, "list": [], "map": {}})",
             R"({"absent": "required", "null": "required", "text": "required", "zero": "required",
                 "no": "required", "list": "required", "map": "required"})",
             R"({"absent": ["required"], "null": ["required"], "text": ["required"], "zero": ["required"],
                 "no": ["required"], "list": ["required"], "map": ["required"]})"},
        Case{"required_passes_for_values", R"({"t": "x", "n": -1, "b": true, "l": [0], "m": {"a": null}})",
             R"({"t": "required", "n": "required", "b": "required", "l": "required", "m": "required"})", "{}"},
        Case{"only_rule_keys_examined", R"({"a": "", "b": ""})", R"({"a": "required"})",
             R"({"a": ["required"]})"},
        Case{"empty_rule_text_checks_nothing", R"({})", R"({"a": "", "b": " , "})", "{}"},
        Case{"blanks_around_rule_names", R"({"a": "ab"})", R"({"a": " required , min=3 "})",
             R"({"a": ["min=3"]})"},
        Case{"only_first_failing_check", R"({"a": "abc"})", R"({"a": "min=5,max=1"})", R"({"a": ["min=5"]})"},
        Case{"omitempty_skips_empty", R"({"a": "", "b": 0})", R"({"a": "omitempty,min=3", "b": "omitempty,oneof=1 2",
             "c": "omitempty,len=2"})", "{}"},
        Case{"omitempty_checks_present", R"({"a": "ab"})", R"({"a": "omitempty,min=3"})", R"({"a": ["min=3"]})"},
        Case{"text_length_in_characters", R"({"ok": "h\u00e9llo", "long": "h\u00e9llo!"})",
             R"({"ok": "len=5", "long": "max=5"})", R"({"long": ["max=5"]})"},
        Case{"sizes_of_lists_and_maps", R"({"l": [1, 2, 3], "m": {"a": 1}})", R"({"l": "min=4", "m": "len=1"})",
             R"({"l": ["min=4"]})"},
        Case{"number_values", R"({"a": 10, "b": 11, "c": 1.5, "d": 0.5})",
             R"({"a": "max=10", "b": "max=10", "c": "min=1.5", "d": "min=1"})", R"({"b": ["max=10"], "d": ["min=1"]})"},
        Case{"bounds_fail_on_absent_and_wrong_kind", R"({"b": true})", R"({"a": "min=1", "b": "max=3"})",
             R"({"a": ["min=1"], "b": ["max=3"]})"},
        Case{"oneof", R"({"t": "b", "bad": "d", "n": 2, "nbad": 4, "b": true})",
             R"({"t": "oneof=a b c", "bad": "oneof=a b c", "n": "oneof=1 2 3", "nbad": "oneof=1 2 3",
                 "b": "oneof=true"})",
             R"({"bad": ["oneof=a b c"], "nbad": ["oneof=1 2 3"], "b": ["oneof=true"]})"},
        Case{"unknown_rule_never_passes", R"({"a": "x@y", "b": ""})",
             R"({"a": "required,email", "b": "omitempty,email"})", R"({"a": ["email"], "b": ["email"]})"},
        Case{"malformed_parameters", R"({"a": "abc"})", R"({"a": "min=abc,max,required=1,oneof=, len=2"})",
             R"({"a": ["min=abc", "max", "required=1", "oneof", "len=2"]})"},
        // nested rules
        Case{"nested_map", R"({"params": {"[0]": {"name": ""}, "[1]": {"name": "id"}}})",
             R"({"params": {"[0]": {"name": "required"}, "[1]": {"name": "required"}}})",
             R"({"params": {"[0]": {"name": ["required"]}}})"},
        Case{"nested_map_passing", R"({"a": {"b": {"c": 1}}})", R"({"a": {"b": {"c": "required"}}})", "{}"},
        Case{"list_keeps_last_failing_element",
             R"({"items": [{"id": 1}, {"name": "a", "id": 2}, {"name": "b"}, {"name": "c", "id": 3}]})",
             R"({"items": {"name": "required", "id": "required"}})", R"({"items": {"id": ["required"]}})"},
        Case{"empty_list_of_maps", R"({"items": []})", R"({"items": {"name": "required"}})", "{}"},
        Case{"not_a_map_to_dive", R"({"t": "x", "l": [1, {"a": 1}], "n": null})",
             R"({"t": {"a": "required"}, "l": {"a": "required"}, "n": {"a": "required"}, "absent": {"a": "required"}})",
             R"({"t": "!field `t` is not a map to dive into", "l": "!field `l` is not a map to dive into",
                 "n": "!field `n` is not a map to dive into", "absent": "!field `absent` is not a map to dive into"})"},
        Case{"rule_of_wrong_kind", R"({"a": 1})", R"({"a": 5, "b": null})",
             R"({"a": "!rule of `a` must be a text or a map, not number",
                 "b": "!rule of `b` must be a text or a map, not null"})"}),
    [](const auto& info) { return info.param.name; });

TEST(Validator, FieldFailureNamesFieldValueAndParameter) {
  Validator validator;
  auto failures = validator.ValidateMap(Map{{"age", 3}}, Map{{"age", "min=18"}, {"name", "required"}});
  ASSERT_EQ(failures.size(), 2u);
  const auto& age = failures.at("age").Fields();
  ASSERT_EQ(age.size(), 1u);
  EXPECT_EQ(age[0].tag, "min");
  EXPECT_EQ(age[0].param, "18");
  EXPECT_EQ(age[0].field, "age");
  EXPECT_EQ(age[0].value, Value(3));
  EXPECT_TRUE(failures.at("name").Fields()[0].value.IsNull());
}

TEST(Validator, DivesIntoRecords) {
  Validator validator;
  // Records must be entered just like maps, both directly and as list elements. The literal 0
  // could also convert to a null pointer, so int64_t{0} makes the value an integer. That 0 counts
  // as empty and fails "required", while the first list element passes.
  Map data{{"page", Value(Record{{"id", ""}, {"name", "Home"}})},
           {"list", Value(List{Value(Record{{"id", "x"}}), Value(Record{{"id", int64_t{0}}})})}};
  Map rules{{"page", Value(Map{{"id", "required"}, {"name", "required"}})},
            {"list", Value(Map{{"id", "required"}})}};
  auto failures = validator.ValidateMap(data, rules);
  EXPECT_EQ(json::ToString(Render(failures)), R"({"list":{"id":["required"]},"page":{"id":["required"]}})");
}

TEST(Validator, SafeFromSeveralThreads) {
  Validator validator;
  // Calling through a const reference to the interface shows that validation needs no mutable
  // access to the validator the threads share.
  const interfaces::ValidatorMapInterface& shared = validator;
  Map rules = JsonMap(R"({"a": "required,min=2", "n": {"b": "required"}})");
  std::vector<std::thread> threads;
  // Each thread increments only its own element, so the counters need no lock.
  std::vector<int> right(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The index is captured by value because the loop changes it while earlier threads are still
    // running.
    threads.emplace_back([&, t] {
      Map data{{"a", t % 2 ? "ok" : "x"}, {"n", Value(Map{{"b", t}})}};
      for (int i = 0; i < 300; ++i) {
        auto f = shared.ValidateMap(data, rules);
        // Even threads send "x", which is too short for min=2, and thread 0 also sends b = 0,
        // which counts as empty. The expected numbers of failures for threads 0 to 3 are therefore
        // 2, 0, 1 and 0.
        size_t want = (t % 2 ? 0 : 1) + (t == 0 ? 1 : 0);
        if (f.size() == want) ++right[t];
      }
    });
  }
  // The counters may be read only after every thread has been joined.
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(right[t], 300) << t;
}

}  // namespace
}  // namespace quillmar::utils
