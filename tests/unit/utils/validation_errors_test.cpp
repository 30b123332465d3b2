/*
 * Checks how a tree of validation failures becomes one error with readable text. Failures come
 * from a real Validator or are built by hand, then Flatten turns them into a sorted map from path
 * to message, and ValidationError prints that map. NewValidationError does both steps and yields
 * an empty error when there is nothing to report.
 */
#include "utils/validation_errors.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "utils/validator.h"

namespace quillmar::utils {
namespace {

using interfaces::FieldFailure;
using interfaces::ValidationFailure;
using interfaces::ValidationFailures;

// Text that is not a JSON object marks the test as failed and gives an empty map, so a failed
// parse result is not dereferenced.
Map JsonMap(const char* text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok() && v->IsMap()) << text;
  return v.ok() && v->IsMap() ? v->AsMap() : Map();
}

TEST(ValidationErrors, QueryParameterWithoutName) {
  Validator validator;
  auto failures = validator.ValidateMap(JsonMap(R"({"params": {"[0]": {"name": ""}}})"),
                                        JsonMap(R"({"params": {"[0]": {"name": "required"}}})"));
  Error err = NewValidationError("orders", failures);
  ASSERT_TRUE(err);
  // The path joins the prefix and each nested key with dots, then adds the failed tag in brackets.
  EXPECT_EQ(err.Text(), "orders.params.[0].name[required] ERROR Failed on the 'required' tag");
  auto* v = errors::As<ValidationError>(err);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->messages, (std::map<std::string, std::string>{
                             {"orders.params.[0].name[required]", "Failed on the 'required' tag"}}));
}

TEST(ValidationErrors, FlattensEveryKindInKeyOrder) {
  ValidationFailures nested{
      {"b", ValidationFailure::Fields({FieldFailure{"min", "3", "b", Value("x")}})},
  };
  // The keys are deliberately unsorted. The two "email" failures on "z" share one path and
  // collapse into one entry, while the plain error gets no bracketed tag and keeps its own text.
  ValidationFailures failures{
      {"z", ValidationFailure::Fields({FieldFailure{"required", "", "z", Value()},
                                       FieldFailure{"email", "", "z", Value()},
                                       FieldFailure{"email", "", "z", Value()}})},
      {"a", ValidationFailure::Nested(nested)},
      {"m", ValidationFailure::Plain(errors::New("field `m` is not a map to dive into"))},
  };
  auto flat = Flatten("users", failures);
  EXPECT_EQ(flat, (std::map<std::string, std::string>{
                      {"users.a.b[min]", "Failed on the 'min' tag"},
                      {"users.m", "field `m` is not a map to dive into"},
                      {"users.z[email]", "Failed on the 'email' tag"},
                      {"users.z[required]", "Failed on the 'required' tag"},
                  }));
  // A comma and a line break stand between entries, with none after the last.
  EXPECT_EQ(ValidationError(flat).Text(),
            "users.a.b[min] ERROR Failed on the 'min' tag,\n"
            "users.m ERROR field `m` is not a map to dive into,\n"
            "users.z[email] ERROR Failed on the 'email' tag,\n"
            "users.z[required] ERROR Failed on the 'required' tag");
}

TEST(ValidationErrors, EmptyPrefixKeepsTheDot) {
  ValidationFailures failures{{"id", ValidationFailure::Fields({FieldFailure{"required", "", "id", Value("")}})}};
  // The dot is added even when the prefix is empty, giving ".id" and not "id".
  EXPECT_EQ(NewValidationError("", failures).Text(), ".id[required] ERROR Failed on the 'required' tag");
}

TEST(ValidationErrors, NoFailuresNoError) { EXPECT_FALSE(NewValidationError("orders", {})); }

}  // namespace
}  // namespace quillmar::utils
