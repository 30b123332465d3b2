/*
 * Checks the JSONPath evaluator from parsing to results. An expression is compiled into a path
 * that can be run over documents, and the free Evaluate takes expression and document together.
 * Paths made of names and single indexes give the value itself and fail when it is missing, while
 * wildcards, slices, unions, filters and descents give a list, which may be empty. The tables
 * compare results and exact error texts over one shared document, and the single tests cover
 * records, threads, cost, nesting depth and escapes.
 */
#include "utils/jsonpath.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/json.h"

namespace quillmar::utils::jsonpath {
namespace {

// The names a b and it's need quoted brackets, flags holds true, false, null and a missing member
// for the filter cases, and nums has values equal to their indexes, so an expected slice reads as
// its own positions.
constexpr const char* kStore = R"({
  "store": {
    "book": [
      {"category": "reference", "author": "Nigel Rees", "title": "Sayings", "price": 8.95},
      {"category": "fiction", "author": "Evelyn Waugh", "title": "Sword", "price": 12.99},
      {"category": "fiction", "author": "Herman Melville", "title": "Moby Dick", "isbn": "0-553", "price": 8.99},
      {"category": "fiction", "author": "J. R. R. Tolkien", "title": "Rings", "isbn": "0-395", "price": 22.99}
    ],
    "bicycle": {"color": "red", "price": 19.95}
  },
  "user": {"id": 7, "name": "ann", "roles": ["admin", "editor"], "a b": "spaced", "it's": 1},
  "nums": [0, 1, 2, 3, 4, 5],
  "flags": [{"on": true}, {"on": false}, {"on": null}, {}],
  "limit": 10
})";

Value Json(const char* text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text << ": " << v.error().Text();
  return v.ok() ? *v : Value();
}

struct Case {
  const char* name;
  const char* expr;
  const char* want;  // JSON of the expected result
};

class EvaluateTest : public ::testing::TestWithParam<Case> {};

TEST_P(EvaluateTest, Matches) {
  Value doc = Json(kStore);
  auto got = Evaluate(GetParam().expr, doc);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  // The expected text is parsed and written again, so its spacing and key order do not affect the
  // comparison.
  EXPECT_EQ(json::ToString(*got), json::ToString(Json(GetParam().want))) << GetParam().expr;
}

// Slices leave out the end index, so [1:3] gives 1 and 2, and a negative step walks back from the
// last item: [::-2] over six items gives 5, 3, 1. The huge steps take one item; 1 plus the largest
// step, or the smallest step negated, would not fit in 64 bits. A missing index or name drops out
// of a union. In filters a missing member satisfies != true but neither == null nor < 1.
INSTANTIATE_TEST_SUITE_P(
    Paths, EvaluateTest,
    ::testing::Values(
        // definite paths give the value itself
        Case{"root", "$", kStore}, Case{"dot_member", "$.user.id", "7"},
        Case{"bracket_single_quote", "$['user']['name']", R"("ann")"},
        Case{"bracket_double_quote_space", R"($.user["a b"])", R"("spaced")"},
        Case{"escaped_quote", R"($.user['it\'s'])", "1"}, Case{"index", "$.nums[2]", "2"},
        Case{"negative_index", "$.nums[-1]", "5"}, Case{"index_then_member", "$.store.book[1].author",
                                                        R"("Evelyn Waugh")"},
        Case{"whole_object", "$.store.bicycle", R"({"color":"red","price":19.95})"},
        Case{"blanks_between_segments", "  $ .user ['name'] ", R"("ann")"},
        // wildcards
        Case{"dot_wildcard_map", "$.store.bicycle.*", R"(["red",19.95])"},
        Case{"bracket_wildcard_list", "$.user.roles[*]", R"(["admin","editor"])"},
        Case{"wildcard_then_member", "$.store.book[*].price", "[8.95,12.99,8.99,22.99]"},
        Case{"wildcard_on_scalar", "$.limit.*", "[]"},
        Case{"wildcard_skips_missing", "$.flags[*].on", "[true,false,null]"},
        // slices
        Case{"slice", "$.nums[1:3]", "[1,2]"}, Case{"slice_open_start", "$.nums[:2]", "[0,1]"},
        Case{"slice_negative_start", "$.nums[-2:]", "[4,5]"}, Case{"slice_step", "$.nums[::2]", "[0,2,4]"},
        Case{"slice_negative_step", "$.nums[::-2]", "[5,3,1]"}, Case{"slice_past_end", "$.nums[4:100]", "[4,5]"},
        Case{"slice_step_zero", "$.nums[::0]", "[]"},
        Case{"slice_huge_steps_do_not_overflow", "$.nums[1::9223372036854775807]", "[1]"},
        Case{"slice_huge_negative_step", "$.nums[4::-9223372036854775807]", "[4]"},
        Case{"slice_smallest_step", "$.nums[4::-9223372036854775808]", "[4]"}, Case{"slice_on_map", "$.user[0:1]", "[]"},
        // unions
        Case{"union_indexes", "$.nums[0,2,-1]", "[0,2,5]"},
        Case{"union_names", "$.user['name','id']", R"(["ann",7])"},
        Case{"union_missing_dropped", "$.user['name','nope']", R"(["ann"])"},
        Case{"index_out_of_range_in_union", "$.nums[0,99]", "[0]"},
        // filters
        Case{"filter_less", "$.store.book[?(@.price < 10)].title", R"(["Sayings","Moby Dick"])"},
        Case{"filter_equal_text", "$.store.book[?(@.author == 'Herman Melville')].price", "[8.99]"},
        Case{"filter_double_quoted", R"($.store.book[?(@.category == "reference")].title)", R"(["Sayings"])"},
        Case{"filter_exists", "$.store.book[?(@.isbn)].title", R"(["Moby Dick","Rings"])"},
        Case{"filter_not_exists", "$.store.book[?(!@.isbn)].title", R"(["Sayings","Sword"])"},
        Case{"filter_and", "$.store.book[?(@.category == 'fiction' && @.price < 15)].title",
             R"(["Sword","Moby Dick"])"},
        Case{"filter_or_parens", "$.store.book[?((@.price > 20 || @.price < 9) && @.category != 'reference')].title",
             R"(["Moby Dick","Rings"])"},
        Case{"filter_ge_le", "$.nums[?(@ >= 2 && @ <= 3)]", "[2,3]"},
        Case{"filter_gt", "$.nums[?(@ > 4)]", "[5]"},
        Case{"filter_true_literal", "$.flags[?(@.on == true)]", R"([{"on":true}])"},
        Case{"filter_null_literal", "$.flags[?(@.on == null)]", R"([{"on":null}])"},
        Case{"filter_ne_counts_missing", "$.flags[?(@.on != true)]", R"([{"on":false},{"on":null},{}])"},
        Case{"filter_missing_not_less", "$.flags[?(@.on < 1)]", "[]"},
        Case{"filter_text_vs_number", "$.store.book[?(@.title > 5)]", "[]"},
        Case{"filter_compares_root", "$.store.book[?(@.price > $.store.bicycle.price)].title", R"(["Rings"])"},
        Case{"filter_over_map_values", "$.store[?(@.color)].price", "[19.95]"},
        Case{"filter_no_parens", "$.nums[?@ < 2]", "[0,1]"},
        Case{"filter_nested_path", "$[?(@.roles[0] == 'admin')].name", R"(["ann"])"},
        Case{"filter_exponent", "$.nums[?(@ >= 4e0)]", "[4,5]"},
        // recursive descent
        // maps hold their keys sorted, so bicycle comes before book
        Case{"descent_member", "$..price", "[19.95,8.95,12.99,8.99,22.99]"},
        Case{"descent_index", "$..book[0].title", R"(["Sayings"])"},
        Case{"descent_bracket_index", "$.store..[0].title", R"(["Sayings"])"},
        Case{"descent_wildcard", "$.user.roles..*", R"(["admin","editor"])"},
        Case{"descent_filter", "$..[?(@.isbn == '0-395')].title", R"(["Rings"])"},
        Case{"descent_missing", "$..nothing", "[]"}),
    [](const auto& info) { return info.param.name; });

// Filters compare values; arithmetic is refused rather than misread.
TEST(JsonPath, ArithmeticIsASyntaxError) {
  EXPECT_FALSE(Compile("$.nums[?(@ > $.limit - 1)]").ok());
}

struct ErrorCase {
  const char* name;
  const char* expr;
  const char* text;  // expected error text
};

class EvaluateErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(EvaluateErrorTest, FailsNamingTheSegment) {
  Value doc = Json(kStore);
  auto got = Evaluate(GetParam().expr, doc);
  ASSERT_FALSE(got.ok()) << json::ToString(*got);
  EXPECT_EQ(got.error().Text(), GetParam().text);
}

// The message gives the whole expression, then the path walked up to the step that failed: in
// $.user['a b'].x the member x is at fault and $.user['a b'] is where it was looked for. A missing
// nobody ends the walk, so id is not tried. Index -7 counts from the end of six items, lands at -1
// and is reported as written.
INSTANTIATE_TEST_SUITE_P(
    Definite, EvaluateErrorTest,
    ::testing::Values(
        ErrorCase{"missing_member", "$.user.email", "jsonpath `$.user.email`: member `email` not found in `$.user`"},
        ErrorCase{"missing_early", "$.nobody.id", "jsonpath `$.nobody.id`: member `nobody` not found in `$`"},
        ErrorCase{"member_of_number", "$.user.id.x",
                  "jsonpath `$.user.id.x`: cannot read member `x` of `$.user.id`, which is a number"},
        ErrorCase{"member_of_list", "$.nums.length",
                  "jsonpath `$.nums.length`: cannot read member `length` of `$.nums`, which is an array"},
        ErrorCase{"index_out_of_range", "$.nums[6]",
                  "jsonpath `$.nums[6]`: index 6 out of range in `$.nums` (array of length 6)"},
        ErrorCase{"negative_out_of_range", "$.nums[-7]",
                  "jsonpath `$.nums[-7]`: index -7 out of range in `$.nums` (array of length 6)"},
        ErrorCase{"index_into_map", "$.user[0]",
                  "jsonpath `$.user[0]`: cannot take index 0 of `$.user`, which is an object"},
        ErrorCase{"bracket_segment_named", "$.user['a b'].x",
                  "jsonpath `$.user['a b'].x`: cannot read member `x` of `$.user['a b']`, which is a text"}),
    [](const auto& info) { return info.param.name; });

// Positions count from zero, so the lone = in $.nums[?(@ = 1)] is at 11. Something missing at the
// end points one past the last character, as 8 does for the eight characters of $.nums[0. Errors
// about a whole item point to its start: the opening quote at 2 for unterminated text, the first
// digit at 7 for a number too large, the @ at 9 for a path that may give several values. A bad
// escape points to the character after the backslash.
INSTANTIATE_TEST_SUITE_P(
    Syntax, EvaluateErrorTest,
    ::testing::Values(
        ErrorCase{"no_root", "user.id", "invalid jsonpath `user.id`: an expression starts with `$` at position 0"},
        ErrorCase{"empty", "", "invalid jsonpath ``: an expression starts with `$` at position 0"},
        ErrorCase{"trailing_dot", "$.user.", "invalid jsonpath `$.user.`: expected a member name or `*` after `.` at position 7"},
        ErrorCase{"trailing_descent", "$..", "invalid jsonpath `$..`: expected a member name, `*` or `[` after `..` at position 3"},
        ErrorCase{"unclosed_bracket", "$.nums[0", "invalid jsonpath `$.nums[0`: missing `]` at position 8"},
        ErrorCase{"empty_brackets", "$.nums[]", "invalid jsonpath `$.nums[]`: empty brackets at position 7"},
        ErrorCase{"unquoted_name", "$[user]",
                  "invalid jsonpath `$[user]`: unexpected `u` in brackets (names are quoted: ['name']) at position 2"},
        ErrorCase{"unterminated_quote", "$['user]", "invalid jsonpath `$['user]`: unterminated quoted text at position 2"},
        ErrorCase{"junk_after_root", "$user", "invalid jsonpath `$user`: unexpected `u` at position 1"},
        ErrorCase{"single_equals", "$.nums[?(@ = 1)]", "invalid jsonpath `$.nums[?(@ = 1)]`: use `==` to compare at position 11"},
        ErrorCase{"single_ampersand", "$.nums[?(@ & 1)]", "invalid jsonpath `$.nums[?(@ & 1)]`: expected `&&` at position 11"},
        ErrorCase{"unclosed_paren", "$.nums[?(@ > 1]", "invalid jsonpath `$.nums[?(@ > 1]`: expected `)` at position 14"},
        ErrorCase{"lone_literal", "$.nums[?(1)]",
                  "invalid jsonpath `$.nums[?(1)]`: a literal alone is not a filter test (compare it, or test a path "
                  "such as @.a) at position 9"},
        ErrorCase{"plural_comparison", "$.nums[?(@.* == 1)]",
                  "invalid jsonpath `$.nums[?(@.* == 1)]`: a comparison needs a single-value path (member names and "
                  "single indexes only) at position 9"},
        ErrorCase{"huge_index", "$.nums[99999999999999999999]",
                  "invalid jsonpath `$.nums[99999999999999999999]`: integer out of range at position 7"},
        ErrorCase{"bad_escape", R"($['a\q'])", R"(invalid jsonpath `$['a\q']`: unknown escape in quoted text at position 5)"}),
    [](const auto& info) { return info.param.name; });

TEST(JsonPath, DefiniteOnlyForNamesAndSingleIndexes) {
  struct Row {
    const char* expr;
    bool definite;
  };
  // One step that could give several values makes the path indefinite, even a slice such as [0:1]
  // that covers a single item, because the answer comes from the form of the path and no document
  // is given.
  for (Row r : {Row{"$", true}, Row{"$.a['b'][0][-1]", true}, Row{"$.a.*", false}, Row{"$.a[0,1]", false},
                Row{"$.a[0:1]", false}, Row{"$..a", false}, Row{"$.a[?(@.b)]", false}, Row{"$['a','b']", false}}) {
    auto p = Compile(r.expr);
    ASSERT_TRUE(p.ok()) << r.expr << ": " << p.error().Text();
    EXPECT_EQ(p->IsDefinite(), r.definite) << r.expr;
  }
}

TEST(JsonPath, NonDefinitePathOverMissingDataGivesEmptyList) {
  // A missing member is an error in a definite path such as $.nobody.id; the wildcard here turns
  // the result into an empty list.
  auto got = Evaluate("$.nothing[*].x", Json("{}"));
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(*got, Value(List{}));
}

TEST(JsonPath, ReadsRecordFieldsAndIntegers) {
  Record user{{"id", int64_t{42}}, {"profile", Value(Record{{"city", "Oslo"}})}};
  // In the filter at the end the candidates are the root's values: user has no n and drops out,
  // config has 3, which is above 2.5.
  Value root(Map{{"user", Value(user)}, {"config", Value(Map{{"n", int64_t{3}}})}});
  EXPECT_EQ(*Evaluate("$.user.id", root), Value(42));
  EXPECT_EQ(*Evaluate("$.user.profile.city", root), Value("Oslo"));
  EXPECT_EQ(*Evaluate("$.user.*", root), Value(List{Value(42), Value(Record{{"city", "Oslo"}})}));
  // Integer data compares with decimal literals numerically.
  EXPECT_EQ(*Evaluate("$[?(@.n > 2.5)].n", root), Value(List{Value(3)}));
}

TEST(JsonPath, CompiledPathIsReusableAcrossDocumentsAndThreads) {
  auto p = Compile("$.items[?(@.v >= 2)].v");
  ASSERT_TRUE(p.ok());
  std::vector<std::thread> threads;
  // One counter for each thread, written by that thread alone; as ints they are separate objects,
  // so no lock is needed, which would not hold for the packed bits of a vector of bool.
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop goes on changing it while the thread runs; the references to p
    // and ok stay valid until the joins below.
    threads.emplace_back([&, t] {
      Value doc(Map{{"items", Value(List{Value(Map{{"v", t}}), Value(Map{{"v", t + 1}})})}});
      for (int i = 0; i < 500; ++i) {
        auto got = p->Evaluate(doc);
        List want;
        // The expected list applies the filter by hand to the items t and t+1: thread 0 wants
        // nothing, thread 1 wants 2, thread 2 wants 2 and 3, and thread 3 wants 3 and 4.
        if (t >= 2) want.push_back(Value(t));
        if (t + 1 >= 2) want.push_back(Value(t + 1));
        if (got.ok() && *got == Value(want)) ++ok[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(ok[t], 500) << t;
  EXPECT_EQ(p->Expression(), "$.items[?(@.v >= 2)].v");
}

// Each `$` search inside a filter finds the same nodes for every candidate; walked
// again per candidate, four nested ones over 4,000 nodes would not end.
TEST(JsonPath, NestedRootSearchesInFiltersDoNotMultiply) {
  List items;
  for (int i = 0; i < 2000; ++i) items.push_back(Value(Map{{"x", i}}));
  Value doc(Map{{"items", Value(std::move(items))}});
  auto got = Evaluate("$..[?$..[?$..[?$..x]]]", doc);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  // The list itself, its 2000 maps and their 2000 numbers make 4001. They all pass because the
  // inner searches start from the root, so their answer does not depend on the candidate.
  EXPECT_EQ(got->AsList().size(), 4001u);  // every node but the root
  // Nothing matches the innermost search, so its filter rejects each candidate and the emptiness
  // carries outwards to the result.
  auto none = Evaluate("$..[?$..[?$..[?$..nothing]]]", doc);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->AsList().empty());
}

TEST(JsonPath, DeeplyNestedFilterIsASyntaxError) {
  // The parentheses balance and the path inside is valid, so depth alone is the reason for the
  // refusal.
  std::string expr = "$[?" + std::string(200, '(') + "@.a" + std::string(200, ')') + "]";
  auto p = Compile(expr);
  ASSERT_FALSE(p.ok());
  EXPECT_NE(p.error().Text().find("nested too deeply"), std::string::npos);
}

TEST(JsonPath, UnicodeEscapesInNames) {
  // The keys are raw UTF-8 bytes: C3 A9 is é and F0 9F 98 80 is the emoji U+1F600.
  Value doc(Map{{"caf\xC3\xA9", 1}, {"\xF0\x9F\x98\x80", 2}});
  EXPECT_EQ(*Evaluate(R"($['caf\u00e9'])", doc), Value(1));
  // The two escapes are a surrogate pair and must be joined into one character before being
  // matched as UTF-8: d83d and de00 make 1F600.
  EXPECT_EQ(*Evaluate(R"($['\ud83d\ude00'])", doc), Value(2));
  EXPECT_EQ(*Evaluate("$.caf\xC3\xA9", doc), Value(1));
}

}  // namespace
}  // namespace quillmar::utils::jsonpath
