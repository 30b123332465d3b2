/*
 * Checks how the JSON actions of a page event are decoded, validated and written out as script.
 * Most tests pass JSON through List to get a decoded PageComponentActionList and then use Action
 * to reach one element as its concrete type. FailedKeys runs a list's own values and rules through
 * the validator, apart from decoding, so a list can decode well and still be invalid. Data keys
 * may arrive later through SetDataKeyName, which changes the actions already in the list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.h"
#include "page_action/action_list.h"
#include "page_action/javascript.h"
#include "page_action/notification.h"
#include "page_action/query.h"
#include "page_action/reload.h"
#include "page_action/static_data.h"
#include "page_action/visibility_condition.h"
#include "utils/validation_errors.h"
#include "utils/validator.h"

namespace quillmar::page_action {
namespace {

// Text that does not parse marks the test as failed and gives a null Value, so the caller can go
// on. EXPECT is used because the ASSERT macros need a function that returns void.
Value Json(const std::string& text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Value();
}

/// A decoded list; the test fails when decoding does.
PageComponentActionList List(const std::string& text) {
  PageComponentActionList list;
  Error err = list.Decode(Json(text));
  EXPECT_FALSE(err) << err.Text();
  return list;
}

/// The flattened keys of the validation error of `validated` under "e".
std::vector<std::string> FailedKeys(const interfaces::ValidationInterface& validated) {
  // The list supplies both its values and the rules for them. The prefix "e" then starts each key,
  // as in "e.[0].query[required]".
  auto [values, rules] = validated.ValidationData();
  std::vector<std::string> keys;
  Error err = utils::NewValidationError("e", utils::Validator().ValidateMap(values, rules));
  if (const auto* failure = errors::As<utils::ValidationError>(err)) {
    for (const auto& [key, message] : failure->messages) keys.push_back(key);
  }
  return keys;
}

// An index out of range or an action of another type throws and so fails the test. The reference
// points to an action held by the list, so the list has to stay in scope while it is used.
template <class T>
const T& Action(const PageComponentActionList& list, size_t i) {
  return dynamic_cast<const T&>(*list.GetComponents().at(i));
}

struct DecodeFailure {
  // Used as the suffix of the test name, so only letters, digits and underscores are allowed.
  const char* name;
  const char* json;
  const char* error;  // the start of the error text
};

class ActionListDecoding : public ::testing::TestWithParam<DecodeFailure> {};

TEST_P(ActionListDecoding, FailsAndLeavesTheListEmpty) {
  PageComponentActionList list;
  // Puts one good action in the list first, so the final check shows that a failed Decode also
  // drops what was there before.
  ASSERT_FALSE(list.Decode(Json(R"([{"type": "notification", "message": "kept?"}])")));
  Error err = list.Decode(Json(GetParam().json));
  ASSERT_TRUE(err);
  // Only the start is compared, which lets a case leave out the tail of a message, such as the
  // JSON that follows "was not found".
  EXPECT_TRUE(err.Text().starts_with(GetParam().error)) << err.Text();
  EXPECT_TRUE(list.GetComponents().empty());
}

// An unknown type is reported with its object written back as compact JSON with sorted members:
// {"type": "Query", "query": "q"} appears as {"query":"q","type":"Query"}. In
// UnknownTypeAfterAGoodOne the valid reload comes first, yet the list must end up empty. Script
// members take a text or a list of texts, so an object, or a number among the lines, is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ActionListDecoding,
    ::testing::Values(
        DecodeFailure{"TypeIsCaseSensitive", R"([{"type": "Query", "query": "q"}])",
                      R"(component `Query` was not found {"query":"q","type":"Query"})"},
        DecodeFailure{"UnknownTypeAfterAGoodOne", R"([{"type": "reload", "component": "a"}, {"type": "popup"}])",
                      R"(component `popup` was not found {"type":"popup"})"},
        DecodeFailure{"MissingType", R"([{"query": "q"}])", "component `` was not found"},
        DecodeFailure{"NotAList", R"({"type": "query"})", "json: cannot unmarshal object into an action list"},
        DecodeFailure{"ElementNotAnObject", R"(["query"])", "json: cannot unmarshal string"},
        DecodeFailure{"TypeNotAText", R"([{"type": 1}])", "json: cannot unmarshal number"},
        DecodeFailure{"MemberOfWrongKind", R"([{"type": "query", "query": 5}])",
                      "json: cannot unmarshal number into field pageComponentQuery.query"},
        DecodeFailure{"ScriptOfWrongKind", R"([{"type": "query", "isRunnable": {"a": 1}}])",
                      "this type should be string|array"},
        DecodeFailure{"ScriptLineOfWrongKind", R"([{"type": "javascript", "javascript": ["a", 2]}])",
                      "this type should be string|array"},
        DecodeFailure{"ParamsNotAList", R"([{"type": "query", "params": {"name": "a"}}])",
                      "json: cannot unmarshal object into field pageComponentQuery.params"},
        DecodeFailure{"StaticRowNotAnObject", R"([{"type": "static-data", "data": [1]}])",
                      "json: cannot unmarshal number into field PageComponentStaticDataList.data"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ActionList, BoundsTheNumberOfActions) {
  std::string many = "[";
  // The bound is inclusive, so the loop writes kMaxActions + 1 actions, here 257 against a limit
  // of 256.
  for (size_t i = 0; i <= PageComponentActionList::kMaxActions; ++i) {
    // The comma goes before each element except the first, which keeps the text valid JSON.
    many += std::string(i ? "," : "") + R"({"type": "notification", "message": "m"})";
  }
  many += "]";
  PageComponentActionList list;
  Error err = list.Decode(Json(many));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "an event has more than 256 actions");
}

TEST(ActionList, DecodesEveryKindInOrderWithMembersMatchedWithoutCase) {
  // Member names are written in mixed case on purpose, and the member "unknown" must be ignored
  // instead of failing the list.
  auto list = List(R"([
    {"type": "query", "QUERY": "users-list", "Params": [{"NAME": "limit", "value": 15}]},
    {"type": "static-data", "dataKeyName": "rows", "data": [{"id": 1, "tags": ["a"]}]},
    {"type": "javascript", "javascript": ["let a = 1;", "return a;"]},
    {"type": "reload", "component": "results-table", "unknown": true},
    {"type": "notification", "message": "saved"}])");
  // Asserted before the elements are read by index below.
  ASSERT_EQ(list.GetComponents().size(), 5u);
  std::vector<std::string> types;
  for (const auto& action : list.GetComponents()) types.push_back(action->GetComponentType());
  EXPECT_EQ(types, (std::vector<std::string>{"query", "static-data", "javascript", "reload", "notification"}));
  EXPECT_EQ(Action<pageComponentQuery>(list, 0).GetQuery(), "users-list");
  EXPECT_EQ(Action<pageComponentQuery>(list, 0).GetParams().at(0).GetName(), "limit");
  // The rows come back as one compact JSON text, with the spaces of the input gone.
  EXPECT_EQ(Action<PageComponentStaticDataList>(list, 1).GetTemplateJs(), R"([{"id":1,"tags":["a"]}])");
  // A script given as a list of lines is joined with line breaks.
  EXPECT_EQ(Action<PageComponentJavascript>(list, 2).GetJavascript(), "let a = 1;\nreturn a;");
  // The target is turned into lower camel case like a component id, so "results-table" refers to
  // the component "resultsTable".
  EXPECT_EQ(Action<pageComponentReload>(list, 3).GetComponent(), "resultsTable");
  EXPECT_EQ(Action<pageComponentNotification>(list, 4).GetMessage(), "saved");
}

TEST(QueryAction, ScriptsFallBackToTheirDefaultsOnlyWhenAbsent) {
  auto defaults = List(R"([{"type": "query", "query": "q"}])");
  const auto& d = Action<pageComponentQuery>(defaults, 0);
  // An absent member gets a complete function body, so a query without scripts still extracts
  // data, reports no error and runs. Only processResponse defaults to an empty body.
  EXPECT_EQ(d.GetJavascript(), "return response.data;");
  EXPECT_EQ(d.GetIsErrorJavascript(), "return false;");
  EXPECT_EQ(d.GetProcessResponseJavascript(), "");
  EXPECT_EQ(d.GetIsRunnable(), "return true");

  auto own = List(R"([{"type": "query", "query": "q",
    "extractResponseData": "return response.data.results;",
    "isErrorResponse": ["const s = response.status;", "return s !== 200;"],
    "processResponse": "appGlobalState.n = 1;", "isRunnable": ""}])");
  const auto& o = Action<pageComponentQuery>(own, 0);
  EXPECT_EQ(o.GetJavascript(), "return response.data.results;");
  EXPECT_EQ(o.GetIsErrorJavascript(), "const s = response.status;\nreturn s !== 200;");
  EXPECT_EQ(o.GetProcessResponseJavascript(), "appGlobalState.n = 1;");
  // The default must depend on the member being absent, not on its text being empty; otherwise a
  // written "" would turn into "return true".
  EXPECT_EQ(o.GetIsRunnable(), "") << "an empty text is written, not absent";
}

// A text value is kept as a script expression without quotes, while other JSON kinds become their
// JSON text: 150 gives "150" and {"a": [1, "x"]} gives {"a":[1,"x"]}.
TEST(QueryAction, ParameterValuesAreExpressionsOrJson) {
  auto list = List(R"([{"type": "query", "query": "q", "params": [
    {"name": "id", "value": "appGlobalState.rowId"}, {"name": "limit", "value": 150},
    {"name": "flag", "value": true}, {"name": "filter", "value": {"a": [1, "x"]}}]}])");
  std::vector<std::string> values;
  for (const auto& param : Action<pageComponentQuery>(list, 0).GetParams()) values.push_back(param.GetValue());
  EXPECT_EQ(values, (std::vector<std::string>{"appGlobalState.rowId", "150", "true", R"({"a":[1,"x"]})"}));
}

TEST(DataKeyName, TheActionsOwnKeyWinsOverTheComponentsKey) {
  auto list = List(R"([{"type": "query", "query": "q", "dataKeyName": "save_results"},
                       {"type": "query", "query": "q"},
                       {"type": "static-data", "data": [{"a": 1}]},
                       {"type": "static-data", "data": [{"a": 1}], "dataKeyName": "Fixed"},
                       {"type": "reload", "component": "x"}])");
  EXPECT_EQ(Action<pageComponentQuery>(list, 1).GetDataKeyName(), "") << "no key before the component gives one";
  // The second argument, the component's data key, is preferred to the id in the first. The call
  // also passes over the reload action, which needs no key.
  list.SetDataKeyName("usersTable", "rows");
  // The action's own key is kept, but in lower camel case: "save_results" becomes "saveResults".
  EXPECT_EQ(Action<pageComponentQuery>(list, 0).GetDataKeyName(), "saveResults");
  EXPECT_EQ(Action<pageComponentQuery>(list, 1).GetDataKeyName(), "rows");
  // The error key is the data key in use plus "Error", so it follows the key taken from the
  // component.
  EXPECT_EQ(Action<pageComponentQuery>(list, 1).GetErrorDataKeyName(), "rowsError");
  EXPECT_EQ(Action<PageComponentStaticDataList>(list, 2).GetDataKeyName(), "rows");
  EXPECT_EQ(Action<PageComponentStaticDataList>(list, 3).GetDataKeyName(), "fixed");

  auto by_id = List(R"([{"type": "query", "query": "q"}])");
  // With no data key the id takes its place.
  by_id.SetDataKeyName("saveButton", "");
  EXPECT_EQ(Action<pageComponentQuery>(by_id, 0).GetDataKeyName(), "saveButton");
}

struct ValidationCase {
  const char* name;
  const char* json;
  // Expected keys in the order reported; empty for a valid list.
  std::vector<std::string> failed;
};

class ActionValidation : public ::testing::TestWithParam<ValidationCase> {};

// List already fails the test when the JSON does not decode, so the cases here must decode and
// break only the rules.
TEST_P(ActionValidation, ReportsTheFailingMembers) { EXPECT_EQ(FailedKeys(List(GetParam().json)), GetParam().failed); }

// A parameter value of 0, "" or false counts as missing, so positions 1 to 3 are reported while
// the value 2 at position 4 passes. Position 0 has a value but no name. The reload target "$$"
// fails as required because nothing is left of it once it is made an id. One empty row is enough
// for static data, but no rows are not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ActionValidation,
    ::testing::Values(
        ValidationCase{"CompleteQuery",
                       R"([{"type": "query", "query": "q", "dataKeyName": "k",
                            "params": [{"name": "id", "value": "appGlobalState.id"}]}])",
                       {}},
        ValidationCase{
            "QueryWithoutIdOrKey", R"([{"type": "query"}])", {"e.[0].dataKeyName[required]", "e.[0].query[required]"}},
        ValidationCase{"ParamsNeedNameAndANonEmptyValue",
                       R"([{"type": "query", "query": "q", "dataKeyName": "k",
                            "params": [{"value": 1}, {"name": "a", "value": 0}, {"name": "b", "value": ""},
                                       {"name": "c", "value": false}, {"name": "d", "value": 2}]}])",
                       {"e.[0].params.[0].name[required]", "e.[0].params.[1].value[required]",
                        "e.[0].params.[2].value[required]", "e.[0].params.[3].value[required]"}},
        ValidationCase{"StaticDataNeedsRowsAndKey",
                       R"([{"type": "static-data", "data": []}])",
                       {"e.[0].dataKeyName[required]", "e.[0].data[required]"}},
        ValidationCase{"StaticDataWithRows", R"([{"type": "static-data", "data": [{}], "dataKeyName": "k"}])", {}},
        ValidationCase{
            "EmptyScript", R"([{"type": "javascript", "javascript": [""]}])", {"e.[0].javascript[required]"}},
        ValidationCase{
            "ReloadWithoutComponent", R"([{"type": "reload", "component": "$$"}])", {"e.[0].component[required]"}},
        ValidationCase{"NotificationWithoutMessage",
                       R"([{"type": "notification"}, {"type": "notification", "message": "m"}])",
                       {"e.[0].message[required]"}},
        ValidationCase{"PositionsCountFromZero",
                       R"([{"type": "notification", "message": "m"}, {"type": "query", "query": "q"}])",
                       {"e.[1].dataKeyName[required]"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers both texts a query produces: the statements that create its state keys and the object
// that describes the action.
TEST(ActionScript, QueryDeclaresItsKeysAndCarriesItsFunctions) {
  auto list = List(R"([{"type": "query", "query": "users-list", "dataKeyName": "users",
    "isRunnable": "return appGlobalState.ready;",
    "params": [{"name": "id", "value": "appGlobalState.rowId // the row"}, {"name": "limit", "value": 15}]}])");
  const auto& query = Action<pageComponentQuery>(list, 0);
  // Both the data key and its error key are set to null, so page code can read either one before
  // the query has answered.
  EXPECT_EQ(query.GetStateInitJs(),
            "window.appGlobalState[\"users\"] = null;\nwindow.appGlobalState[\"usersError\"] = null;\n");
  // Each parameter expression stands on its own line inside the brackets. The first one ends in
  // "// the row"; without the line break after it, that comment would swallow the closing bracket
  // and break the script.
  EXPECT_EQ(query.GetActionJs(),
            "{\n"
            "type: \"query\",\n"
            "query: \"users-list\",\n"
            "dataKeyName: \"users\",\n"
            "successResponseDataKey: \"users\",\n"
            "errorResponseDataKey: \"usersError\",\n"
            "extractResponseData: function(response) {\nreturn response.data;\n},\n"
            "isErrorResponse: function(response) {\nreturn false;\n},\n"
            "processResponse: function(response, appGlobalState) {\n\n},\n"
            "isRunnable: function(appGlobalState) {\nreturn appGlobalState.ready;\n},\n"
            "params: function(appGlobalState) {\nreturn {\n"
            "\"id\": (\nappGlobalState.rowId // the row\n),\n"
            "\"limit\": (\n15\n),\n"
            "};\n}\n"
            "}");
}

TEST(ActionScript, TextsAreScriptLiteralsThatCannotEndTheScriptElement) {
  // The message tries to close its string and the element, and the static row carries a closing
  // tag inside its data.
  auto list = List(R"([{"type": "notification", "message": "done\" + alert(1) + \"</script><b>"},
                       {"type": "reload", "component": "results-table"},
                       {"type": "static-data", "dataKeyName": "k", "data": [{"html": "</script>"}]},
                       {"type": "javascript", "javascript": "appGlobalState.a = 1;"}])");
  EXPECT_EQ(
      list.GetComponents()[0]->GetActionJs(),
      "{\ntype: \"notification\",\nmessage: \"done\\\" + alert(1) + \\\"\\u003c/script\\u003e\\u003cb\\u003e\"\n}");
  // A notification stores nothing, so it declares no state.
  EXPECT_EQ(list.GetComponents()[0]->GetStateInitJs(), "");
  EXPECT_EQ(list.GetComponents()[1]->GetActionJs(), "{\ntype: \"reload\",\ncomponent: \"resultsTable\"\n}");
  // Static data declares only its data key, with no error key as a query has.
  EXPECT_EQ(list.GetComponents()[2]->GetStateInitJs(), "window.appGlobalState[\"k\"] = null;\n");
  EXPECT_EQ(list.GetComponents()[2]->GetActionJs(),
            "{\ntype: \"static-data\",\ndataKey: \"k\",\ndata: [{\"html\":\"\\u003c/script\\u003e\"}]\n}");
  // A script action's code is placed in a function body as written, since it is code and not a
  // text literal.
  EXPECT_EQ(list.GetComponents()[3]->GetActionJs(),
            "{\ntype: \"javascript\",\njavascript: function(appGlobalState) {\nappGlobalState.a = 1;\n}\n}");
}

TEST(ActionScript, AppendsEveryActionOfAnEventInOrder) {
  auto list = List(R"([{"type": "static-data", "dataKeyName": "k", "data": []},
                       {"type": "notification", "message": "m"}])");
  // The state line comes first, then one push for each action in list order. The empty rows would
  // fail validation, yet they are still written as [], because producing the script does not check
  // the rules.
  EXPECT_EQ(AppendActionsJs("cfg.actions[\"onClick\"]", &list),
            "window.appGlobalState[\"k\"] = null;\n"
            "cfg.actions[\"onClick\"].push({\ntype: \"static-data\",\ndataKey: \"k\",\ndata: []\n});\n"
            "cfg.actions[\"onClick\"].push({\ntype: \"notification\",\nmessage: \"m\"\n});\n");
  // A null list stands for an event that was not written, and it adds no script at all.
  EXPECT_EQ(AppendActionsJs("cfg.actions[\"onClick\"]", nullptr), "");
}

TEST(VisibilityCondition, IsATextOrNothing) {
  PageComponentVisibilityCondition condition;
  // Decode returns an error, so false means success: a null value is accepted and leaves no
  // condition.
  EXPECT_FALSE(condition.Decode(Value()));
  EXPECT_FALSE(condition.HasCondition());
  EXPECT_TRUE(condition.ToValue().IsNull());
  EXPECT_FALSE(condition.Decode(Value("return appGlobalState.show")));
  EXPECT_TRUE(condition.HasCondition());
  EXPECT_EQ(condition.GetJs(), "return appGlobalState.show");
  EXPECT_EQ(condition.ToValue(), Value("return appGlobalState.show"));
  // A list of lines is refused here, although script members of actions accept one. The type is
  // qualified because the helper function List hides it in this scope.
  EXPECT_TRUE(condition.Decode(Value(quillmar::List{Value("a")})));
}

}  // namespace
}  // namespace quillmar::page_action
