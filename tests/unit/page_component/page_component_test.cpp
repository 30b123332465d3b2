/*
 * Builds page components from JSON and checks their defaults, events, nesting limits, data keys,
 * validation keys and external html files. Build and BuildAll wrap component JSON in a page object
 * and send it through one shared JSON factory; the tests then look at the result as a concrete
 * type or through an interface. Building and validating are separate steps: a component with
 * missing members can still be built, and FailedKeys later reports what it lacks. The
 * ExternalFiles tests put a second factory around the JSON one, which also reads the files named
 * by html components from a project directory.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/json.h"
#include "dir/file_reader.h"
#include "dir/standard_reader.h"
#include "page_action/query.h"
#include "page_component/button.h"
#include "page_component/checkbox.h"
#include "page_component/container.h"
#include "page_component/container_default.h"
#include "page_component/details.h"
#include "page_component/factory_data_types.h"
#include "page_component/factory_external_file.h"
#include "page_component/factory_json.h"
#include "page_component/form.h"
#include "page_component/form_select.h"
#include "page_component/html.h"
#include "page_component/html_tag.h"
#include "page_component/input.h"
#include "page_component/markdown.h"
#include "page_component/modal.h"
#include "page_component/pagination.h"
#include "page_component/table.h"
#include "page_component/textarea.h"
#include "utils/validation_errors.h"
#include "utils/validator.h"

namespace quillmar::page_component {
namespace {

namespace fs = std::filesystem;
using interfaces::PageComponentPtr;

// Created at the first call and then reused; it is const, so the tests share the factory but no
// built components.
const pageComponentFactoryJson& JsonFactory() {
  static const pageComponentFactoryJson kFactory(std::make_shared<factoryDataTypesImpl>());
  return kFactory;
}

// The argument is inserted as it is, so a test can also pass something that is not a list to
// provoke a decoding error.
Result<std::vector<PageComponentPtr>> BuildAll(const std::string& components) {
  return JsonFactory().RawDataFactory(Context::Background(), R"({"components": )" + components + "}");
}

/// The one component of `component` (a JSON object); the test fails when it cannot be built.
PageComponentPtr Build(const std::string& component) {
  // A failed build is recorded and null is returned, as it is when the result is not exactly one
  // component. EXPECT is needed because the function returns a value.
  auto built = BuildAll("[" + component + "]");
  EXPECT_TRUE(built.ok()) << built.error().Text();
  return built.ok() && built->size() == 1 ? built->front() : nullptr;
}

// Throws std::bad_cast for a component of another kind. The reference does not keep the component
// alive, so the pointer passed in must outlive its use.
template <class T>
const T& As(const PageComponentPtr& component) {
  return dynamic_cast<const T&>(*component);
}

// Success gives the marker "(built)", so one string comparison can tell a built list from any
// expected message.
std::string BuildError(const std::string& components) {
  auto built = BuildAll(components);
  return built.ok() ? "(built)" : built.error().Text();
}

/// The flattened keys of the component's validation error under "c".
std::vector<std::string> FailedKeys(const PageComponentPtr& component) {
  // The pointer form of the cast gives null for a kind without rules. The marker keeps that case
  // apart from an empty list, which means the rules were checked and passed.
  const auto* validated = dynamic_cast<const interfaces::ValidationInterface*>(component.get());
  if (!validated) return {"(no validation data)"};
  auto [values, rules] = validated->ValidationData();
  std::vector<std::string> keys;
  Error err = utils::NewValidationError("c", utils::Validator().ValidateMap(values, rules));
  if (const auto* failure = errors::As<utils::ValidationError>(err)) {
    for (const auto& [key, message] : failure->messages) keys.push_back(key);
  }
  return keys;
}

// An unknown event name throws, while a known event that the JSON leaves out has a null list, so
// ask only for events the component was given. The map is a local, but the list it points to
// belongs to the component, which must stay alive while the query is used.
const page_action::pageComponentQuery& QueryOf(const PageComponentPtr& component, const std::string& event,
                                               size_t i = 0) {
  auto events = component->GetInteractiveComponents();
  return dynamic_cast<const page_action::pageComponentQuery&>(*events.at(event)->GetComponents().at(i));
}

// Names every event the component offers, including those without a list, in the order of the map.
std::vector<std::string> EventNames(const PageComponentPtr& component) {
  std::vector<std::string> names;
  for (const auto& [name, list] : component->GetInteractiveComponents()) names.push_back(name);
  return names;
}

struct KindCase {
  const char* type;
  const char* template_name;
  std::vector<std::string> events;
};

class Kinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(Kinds, TypeSelectsTemplateAndEvents) {
  // Comes straight from the type factory with nothing decoded, so the checks see the bare kind.
  auto created = factoryDataTypesImpl().CreatePageComponent(GetParam().type);
  ASSERT_TRUE(created.ok()) << created.error().Text();
  EXPECT_EQ((*created)->GetTemplateName(), GetParam().template_name);
  EXPECT_EQ(EventNames(*created), GetParam().events);
  // The event names are present from the start, but a list stays null until the JSON supplies one.
  // Code that walks the events has to allow for that.
  for (const auto& [name, list] : (*created)->GetInteractiveComponents()) EXPECT_EQ(list, nullptr) << name;
}

// Written in alphabetical order, because the names are compared in the order the map gives them.
const std::vector<std::string> kClick = {"onClick", "onClickError", "onClickFinally", "onClickSuccess"};
const std::vector<std::string> kInit = {"onInit", "onInitError", "onInitFinally", "onInitSuccess"};
const std::vector<std::string> kField = {"onChange", "onFocus", "onFocusFinally"};

// "password" is a type of its own that shares the template and events of "input". The html
// component has only onInit, without the error, success and finally events that go with it in
// other kinds.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, Kinds,
    ::testing::Values(KindCase{"button", "button.html", kClick}, KindCase{"checkbox", "checkbox.html", kClick},
                      KindCase{"container", "container.html", {}}, KindCase{"details", "details.html", kInit},
                      KindCase{"form", "form.html", {}}, KindCase{"html", "html.html", {"onInit"}},
                      KindCase{"html-tag", "html_tag.html", {}}, KindCase{"input", "input.html", kField},
                      KindCase{"markdown", "markdown.html", {}}, KindCase{"modal", "modal.html", kInit},
                      KindCase{"pagination", "pagination.html", kClick}, KindCase{"password", "input.html", kField},
                      KindCase{"select",
                               "form_select.html",
                               {"onInit", "onInitError", "onInitFinally", "onInitSuccess", "onSelect", "onSelectError",
                                "onSelectFinally", "onSelectSuccess"}},
                      KindCase{"table",
                               "table.html",
                               {"onInit", "onInitError", "onInitFinally", "onInitSuccess", "onRowSelect",
                                "onRowSelectFinally"}},
                      KindCase{"textarea", "textarea.html", kField}),
    [](const auto& info) {
      // A test name may not contain a hyphen, so "html-tag" becomes "htmltag", which still differs
      // from "html".
      std::string name = info.param.type;
      std::erase(name, '-');
      return name;
    });

// The type is compared with case, unlike member names, and a missing type is reported as an empty
// one. The third list shows that a good button does not save a list with an unknown type after it.
TEST(Factory, TypeMustMatchExactly) {
  EXPECT_EQ(BuildError(R"([{"type": "Button", "id": "b"}])"), "page component factory invalid type Button");
  EXPECT_EQ(BuildError(R"([{"id": "b"}])"), "page component factory invalid type ");
  EXPECT_EQ(BuildError(R"([{"type": "button"}, {"type": "slider"}])"), "page component factory invalid type slider");
}

// Each input breaks decoding in one place, and the expected text names the member or the component
// at fault. The element and attribute names of html-tag are checked already at this stage, because
// they are written into the page as markup and cannot be escaped like values.
TEST(Factory, DecodingFailuresEndTheList) {
  EXPECT_EQ(BuildError(R"({"type": "button"})"),
            "json: cannot unmarshal object into field pageComponents.components of type []object");
  EXPECT_EQ(BuildError(R"(["button"])"), "json: cannot unmarshal string into pageComponentType");
  EXPECT_EQ(BuildError(R"([{"type": "button", "x": "left"}])"),
            "json: cannot unmarshal string into field pageComponent.x of type int");
  EXPECT_EQ(BuildError(R"([{"type": "button", "btnActive": 1}])"), "this type should be string|array");
  EXPECT_EQ(BuildError(R"([{"type": "markdown", "content": {"a": 1}}])"),
            R"(error - provided value should be text or multi line text is {"a":1})");
  EXPECT_EQ(BuildError(R"([{"type": "button", "onClick": [{"type": "Query"}]}])"),
            R"(component `Query` was not found {"type":"Query"})");
  EXPECT_EQ(BuildError(R"([{"type": "html-tag", "id": "t", "tag": "h1><script"}])"),
            "html-tag `t`: invalid element name h1><script");
  EXPECT_EQ(BuildError(R"([{"type": "html-tag", "id": "t", "tag": "p", "attributes": {"a b": "x"}}])"),
            "html-tag `t`: invalid attribute name a b");
  EXPECT_EQ(BuildError(R"([{"type": "table", "id": "t", "fields": {"label": "A"}}])"),
            "json: cannot unmarshal object into field pageComponentTable.fields of type []field");
  // Absent or empty lists give no components.
  auto none = JsonFactory().RawDataFactory(Context::Background(), R"({"id": "p"})");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // A page without components is accepted, but a page that is not an object is an error.
  EXPECT_TRUE(JsonFactory().RawDataFactory(Context::Background(), "[1]").error());
}

TEST(Factory, ComponentIdsAreLowerCamelCase) {
  // A hyphen or underscore is dropped and starts a new word, and a digit also ends a word, so
  // "table1data" gives "table1Data". A run of capitals counts as one word: "UserID" gives
  // "userId". Other signs vanish without starting a word, as in "a$b".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"search", "search"}, {"results-table", "resultsTable"}, {"data_form", "dataForm"},
      {"UserID", "userId"}, {"table1data", "table1Data"},      {"a$b", "ab"}};
  for (const auto& [written, id] : cases) {
    auto button = Build(R"({"type": "button", "id": ")" + written + R"("})");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->GetComponentId(), id) << written;
    // CamelCaseId holds the id exactly as written; the converted form comes from GetComponentId.
    EXPECT_EQ(As<pageComponentButton>(button).CamelCaseId, written);
  }
}

TEST(Factory, MembersAreMatchedWithoutRegardToCase) {
  auto button = Build(R"({"TYPE": "button", "ID": "save", "Label": "Save", "X": 5, "y": 7, "OnClick": []})");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->GetComponentId(), "save");
  EXPECT_EQ(As<pageComponentButton>(button).GetLabel(), "Save");
  EXPECT_EQ(button->GetCoordinates(), (interfaces::Coordinates{5, 7}));
  // An event written as an empty list is not null. This difference matters because the required
  // rule on onClick accepts [] but not a missing member.
  EXPECT_NE(As<pageComponentButton>(button).GetEvent("onClick"), nullptr);
}

TEST(Catalogue, DefaultsAndComputedMembers) {
  // An empty class is treated like an absent one and gets the default, unlike an empty isRunnable
  // on a query.
  auto button = Build(R"({"type": "button", "id": "b", "class": ""})");
  EXPECT_EQ(As<pageComponentButton>(button).GetClass(), "btn btn-success");
  // The state map holds script bodies by name, so the button counts as active unless the JSON
  // gives its own condition.
  EXPECT_EQ(As<pageComponentButton>(button).GetState(),
            (std::map<std::string, std::string>{{"btnActive", "return true"}}));
  EXPECT_FALSE(As<pageComponentButton>(button).HasConfirmation());
  auto styled = Build(R"({"type": "button", "id": "b", "class": "btn", "btnActive": ["let a = 1;", "return a;"],
                          "confirmation": "Sure?", "visibilityCondition": "return appGlobalState.show"})");
  EXPECT_EQ(As<pageComponentButton>(styled).GetClass(), "btn");
  EXPECT_EQ(As<pageComponentButton>(styled).GetState().at("btnActive"), "let a = 1;\nreturn a;");
  EXPECT_EQ(As<pageComponentButton>(styled).GetConfirmation(), "Sure?");
  EXPECT_EQ(As<pageComponentButton>(styled).GetVisibilityCondition(), "return appGlobalState.show");
  EXPECT_EQ(As<pageComponentButton>(button).GetVisibilityCondition(), "");

  auto checkbox = Build(R"({"type": "checkbox", "id": "c", "checked": true})");
  EXPECT_EQ(As<pageComponentCheckbox>(checkbox).GetCheckedJs(), "true");
  EXPECT_EQ(As<pageComponentCheckbox>(checkbox).GetState().at("active"), "return true");
  // The temporary component lives until the end of the full expression, so the reference from the
  // cast may be used here.
  EXPECT_EQ(As<pageComponentCheckbox>(Build(R"({"type": "checkbox", "id": "c"})")).GetCheckedJs(), "false");

  auto form = Build(R"({"type": "form", "id": "f", "components": [{"type": "input", "id": "i"}]})");
  EXPECT_EQ(As<pageComponentForm>(form).GetWidth(), 500);
  EXPECT_EQ(As<pageComponentForm>(form).GetHeight(), 400);
  // Each dimension is judged alone: the width of 320 is kept while the height of -5 falls back to
  // 400.
  auto sized = Build(R"({"type": "form", "id": "f", "width": 320, "height": -5})");
  EXPECT_EQ(As<pageComponentForm>(sized).GetWidth(), 320);
  EXPECT_EQ(As<pageComponentForm>(sized).GetHeight(), 400);

  // A modal size below 100 is replaced by 1000 instead of being raised to the minimum, so 99 gives
  // 1000 and 100 stays 100.
  for (auto [written, shown] : std::vector<std::pair<int, int>>{{50, 1000}, {99, 1000}, {100, 100}, {640, 640}}) {
    auto modal = Build(R"({"type": "modal", "id": "m", "width": )" + std::to_string(written) + R"(, "height": )" +
                       std::to_string(written) + "}");
    EXPECT_EQ(As<pageComponentModal>(modal).GetWidth(), shown) << written;
    EXPECT_EQ(As<pageComponentModal>(modal).GetHeight(), shown) << written;
  }
  auto modal = Build(R"({"type": "modal", "id": "edit-user"})");
  EXPECT_EQ(As<pageComponentModal>(modal).GetTitle(), "Modal window");
  // The key is the converted id plus "Visible": "edit-user" becomes "editUser" and then
  // "editUserVisible".
  EXPECT_EQ(As<pageComponentModal>(modal).GetVisibleStateKey(), "editUserVisible");

  auto table = Build(R"({"type": "table", "id": "users", "fields": [{"label": "Id", "data": "row.id", "type": "t"}]})");
  const auto& t = As<pageComponentTable>(table);
  EXPECT_EQ(t.GetWidth(), 1000);
  // Without a dataKeyName the id is the data key, and the error and selected row keys add their
  // suffixes to "users".
  EXPECT_EQ(t.GetDataKeyName(), "users");
  EXPECT_EQ(t.GetErrorDataKeyName(), "usersError");
  EXPECT_EQ(t.GetSelectedRowKeyName(), "usersSelectedRow");
  EXPECT_FALSE(t.IsMultiSelect());
  // By default the first row is selected, and the conditions guard against data that has not
  // arrived or is empty.
  EXPECT_EQ(t.GetState().at("defaultRowsSelector"),
            "return data !== undefined && data !== null && data.length > 0 ? [data[0]] : [];");
  EXPECT_EQ(t.GetFields().at(0).GetValueExpression(), "{{ row.id }}");
  auto keyed = Build(R"({"type": "table", "id": "users", "dataKeyName": "user-rows", "width": 640})");
  // A written key replaces the id as data key and is converted in the same way.
  EXPECT_EQ(As<pageComponentTable>(keyed).GetDataKeyName(), "userRows");
  EXPECT_EQ(As<pageComponentTable>(keyed).GetWidth(), 640);

  auto details = Build(R"({"type": "details", "id": "user", "fields": [
      {"label": "Name", "data": "row.name"}, {"label": "Link", "data": "<a :href=\"row.url\">{{ row.url }}</a>"}]})");
  const auto& d = As<pageComponentDetails>(details);
  EXPECT_EQ(d.GetDataKeyName(), "user");
  EXPECT_EQ(d.GetErrorDataKeyName(), "userError");
  EXPECT_EQ(d.GetFields().at(0).GetValueExpression(), "{{ row.name }}");
  // Markup in data is left alone because it brings its own braces. A plain expression such as
  // row.name is wrapped and becomes {{ row.name }}.
  EXPECT_EQ(d.GetFields().at(1).GetValueExpression(), "<a :href=\"row.url\">{{ row.url }}</a>");

  auto select = Build(R"({"type": "select", "id": "status"})");
  const auto& s = As<pageComponentFormSelect>(select);
  // A select adds "Data" to its id even for the data key, where table and details use the bare id.
  EXPECT_EQ(s.GetDataKeyName(), "statusData");
  EXPECT_EQ(s.GetLabelKeyName(), "label");
  EXPECT_EQ(s.GetValueKeyName(), "value");
  EXPECT_EQ(s.GetDefaultValue(), "null");

  auto pagination = Build(R"({"type": "pagination", "id": "pager", "itemsPerPage": 25})");
  const auto& p = As<pageComponentPagination>(pagination);
  // The three keys are the id "pager" with a different ending each, so two paginations with
  // different ids do not share state.
  EXPECT_EQ(p.GetCurrentPageDataKeyName(), "pagerCurrentPage");
  EXPECT_EQ(p.GetItemsCountDataKeyName(), "pagerItemsCount");
  EXPECT_EQ(p.GetItemsPerPageDataKeyName(), "pagerItemsPerPage");
  EXPECT_EQ(p.GetItemsPerPageJs(), "25");
  EXPECT_EQ(p.GetState().at("active"), "return true");

  auto textarea = Build(R"({"type": "textarea", "id": "notes", "rows": 0, "cols": 80})");
  // Zero rows count as not given and become 10, while the 80 columns are kept.
  EXPECT_EQ(As<pageComponentTextarea>(textarea).GetRows(), 10);
  EXPECT_EQ(As<pageComponentTextarea>(textarea).GetCols(), 80);
  EXPECT_EQ(As<pageComponentTextarea>(textarea).GetAttributesJson(), "{}");
  EXPECT_EQ(As<pageComponentTextarea>(textarea).GetDefaultValue(), R"("")");

  auto input = Build(R"({"type": "input", "id": "name"})");
  // The attributes are a JSON object with sorted names. A password uses the same class and
  // template, and differs here only in these two values.
  EXPECT_EQ(As<pageComponentInput>(input).GetAttributesJson(), R"({"autocomplete":"off","type":"text"})");
  auto password = Build(R"({"type": "password", "id": "secret"})");
  EXPECT_EQ(As<pageComponentInput>(password).GetAttributesJson(),
            R"({"autocomplete":"new-password","type":"password"})");
  EXPECT_EQ(password->GetTemplateName(), "input.html");

  auto markdown = Build(R"({"type": "markdown", "id": "note", "content": ["# Title", "text"]})");
  EXPECT_EQ(As<pageComponentMarkdown>(markdown).GetContent(), "# Title\ntext");
}

TEST(Catalogue, DefaultValuesAreScriptLiterals) {
  // Each case holds the type, extra JSON placed after the id (so it starts with a comma or is
  // empty) and the script expected. Without a default, input gives an empty string and select
  // gives null.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"input", "", R"("")"},
      {"input", R"(, "default": 5)", "5"},
      {"input", R"(, "default": "a")", R"("a")"},
      {"input", R"(, "default": true)", "true"},
      {"input", R"(, "default": [1, "x"])", R"([1,"x"])"},
      // A quote or a closing script tag in the text stays inside the literal.
      {"input", R"(, "default": "say \"hi\"</script>")", R"("say \"hi\"\u003c/script\u003e")"},
      {"textarea", R"(, "default": 2.5)", "2.5"},
      {"select", "", "null"},
      {"select", R"(, "default": null)", "null"},
      {"select", R"(, "default": "open")", R"("open")"},
  };
  for (const auto& [type, member, script] : cases) {
    auto component = Build(R"({"type": ")" + type + R"(", "id": "v")" + member + "}");
    ASSERT_NE(component, nullptr);
    // Casting to the interface lets one loop check three different classes.
    EXPECT_EQ(dynamic_cast<const interfaces::PageComponentRendererDefaultValue&>(*component).GetDefaultValue(), script)
        << type << member;
  }
}

TEST(Catalogue, HtmlTagElementEscapesValuesAndContent) {
  auto tag = Build(R"({"type": "html-tag", "id": "title", "tag": "h1", "x": 3,
                       "attributes": {"class": "big \"x\"", "data-n": 5}, "content": ["a < b", "& c"]})");
  const auto& t = As<pageComponentHtmlTag>(tag);
  EXPECT_EQ(t.GetTag(), "h1");
  EXPECT_EQ(t.GetContent(), "a < b\n& c");
  // The values are still unescaped here, and the number 5 has become text. Escaping takes place
  // only when the element is written.
  EXPECT_EQ(t.GetAttributes(),
            (std::vector<std::pair<std::string, std::string>>{{"class", "big \"x\""}, {"data-n", "5"}}));
  // Quotes, < and & are escaped in attribute values or content, so they stay text in the page. The
  // line break between the two content lines is kept.
  EXPECT_EQ(t.GetElementHtml(), "<h1 class=\"big &#34;x&#34;\" data-n=\"5\">a &lt; b\n&amp; c</h1>");
  auto bare = Build(R"({"type": "html-tag", "id": "t", "tag": "hr"})");
  // With no attributes the space after the name remains, and a closing tag is written even for hr.
  EXPECT_EQ(As<pageComponentHtmlTag>(bare).GetElementHtml(), "<hr ></hr>");
  // A coordinate that was not written counts as 0.
  EXPECT_EQ(tag->GetCoordinates(), (interfaces::Coordinates{3, 0}));
}

// x and y are accepted for these kinds but have no effect on the position.
TEST(Catalogue, KindsWithoutPositionSitAtTheOrigin) {
  for (const char* type : {"container", "html", "modal"}) {
    auto component = Build(std::string(R"({"type": ")") + type + R"(", "id": "a", "x": 40, "y": 50})");
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->GetCoordinates(), (interfaces::Coordinates{0, 0})) << type;
  }
}

TEST(Containers, ChildrenAreBuiltToAnyDepthAndTopLevelOnlyForContainer) {
  // Nests container, modal, form and input, with a table and its markdown beside the form, so both
  // branches under the modal are built.
  auto built = BuildAll(R"([{"type": "container", "id": "outer", "components": [
      {"type": "modal", "id": "dialog", "components": [
        {"type": "form", "id": "edit", "components": [{"type": "input", "id": "name"}]},
        {"type": "table", "id": "rows", "components": [{"type": "markdown", "id": "note"}]}]}]}])");
  ASSERT_TRUE(built.ok()) << built.error().Text();
  const auto& outer = dynamic_cast<const interfaces::SubPageInterface&>(*built->at(0));
  // Holding children is not what makes a component top level: the modal and the table have them
  // too and answer false.
  EXPECT_TRUE(outer.IsTopLevelContainer());
  const auto& modal = dynamic_cast<const interfaces::SubPageInterface&>(*outer.GetSubPageComponents().at(0));
  EXPECT_FALSE(modal.IsTopLevelContainer());
  // Asserted before both children are read by index.
  ASSERT_EQ(modal.GetSubPageComponents().size(), 2u);
  const auto& form = modal.GetSubPageComponents()[0];
  const auto& table = dynamic_cast<const interfaces::SubPageInterface&>(*modal.GetSubPageComponents()[1]);
  EXPECT_FALSE(table.IsTopLevelContainer());
  EXPECT_EQ(table.GetSubPageComponents().at(0)->GetComponentId(), "note");
  // The input sits in the form; the form itself is no form member; the modal took it anyway.
  const auto& input = As<pageComponentInput>(As<pageComponentForm>(form).GetSubPageComponents().at(0));
  EXPECT_TRUE(input.HasForm());
  EXPECT_EQ(dynamic_cast<const interfaces::FormAwareInterface*>(form.get()), nullptr);
}

TEST(Containers, OnlyTheRenderersOwnContainerIsTheDefaultOne) {
  auto built = BuildAll(R"([{"type": "button", "id": "b"}, {"type": "container", "id": "c"}])");
  ASSERT_TRUE(built.ok());
  // Made from components that are already built instead of from JSON, so no id is converted and
  // "default_container" keeps its underscore.
  PageComponentContainerDefault holder({built->at(0)});
  EXPECT_EQ(holder.GetComponentId(), "default_container");
  EXPECT_EQ(holder.GetTemplateName(), "container.html");
  EXPECT_TRUE(holder.IsTopLevelContainer());
  EXPECT_TRUE(holder.GetInteractiveComponents().empty());
  EXPECT_EQ(holder.GetSubPageComponents(), std::vector<PageComponentPtr>{built->at(0)});
  // A container from JSON has the same interface, so its presence alone does not decide; only the
  // answer of IsDefaultContainer does.
  const auto* asked = dynamic_cast<const interfaces::PageComponentDefaultContainerInterface*>(built->at(1).get());
  ASSERT_NE(asked, nullptr);
  EXPECT_FALSE(asked->IsDefaultContainer());
  EXPECT_TRUE(dynamic_cast<const interfaces::PageComponentDefaultContainerInterface&>(holder).IsDefaultContainer());
}

TEST(Containers, FormsTakeOnlyFormMembers) {
  // The table decodes well by itself and is refused only because of its parent. The message uses
  // converted ids: "add_edit_form" appears as "addEditForm".
  EXPECT_EQ(BuildError(R"([{"type": "form", "id": "add_edit_form", "components": [
                {"type": "input", "id": "name"},
                {"type": "table", "id": "results-table"}]}])"),
            "component `resultsTable` should not be part of the form `addEditForm`");
  // These eight kinds, the table above and the six accepted below cover the fifteen types listed
  // for Kinds. A new type needs a place in one of the two groups.
  for (const char* type : {"container", "details", "form", "html", "html-tag", "markdown", "modal", "pagination"}) {
    EXPECT_NE(BuildError(std::string(R"([{"type": "form", "id": "f", "components": [{"type": ")") + type +
                         R"(", "id": "x"}]}])"),
              "(built)")
        << type;
  }
  auto built = BuildAll(R"([{"type": "form", "id": "f", "components": [
      {"type": "button", "id": "a"}, {"type": "checkbox", "id": "b"}, {"type": "input", "id": "c"},
      {"type": "password", "id": "d"}, {"type": "select", "id": "e"}, {"type": "textarea", "id": "g"}]},
      {"type": "input", "id": "outside"}])");
  ASSERT_TRUE(built.ok()) << built.error().Text();
  for (const auto& child : As<pageComponentForm>(built->at(0)).GetSubPageComponents()) {
    // The form marks each child it takes, so a field can tell that it belongs to a form.
    EXPECT_TRUE(dynamic_cast<const interfaces::FormAwareInterface&>(*child).HasForm()) << child->GetComponentId();
  }
  // The same kind outside the form must stay unmarked.
  EXPECT_FALSE(As<pageComponentInput>(built->at(1)).HasForm());
}

// The depth counts the leaf: Nested(1) is the markdown alone, and Nested(3) puts two containers
// around it.
std::string Nested(int depth) {
  std::string inner = R"({"type": "markdown", "id": "leaf"})";
  for (int i = 1; i < depth; ++i) inner = R"({"type": "container", "id": "c", "components": [)" + inner + "]}";
  return "[" + inner + "]";
}

TEST(Containers, NestingIsBounded) {
  // The limit itself is still allowed; one more level is refused.
  EXPECT_EQ(BuildError(Nested(pageComponentFactoryJson::kMaxDepth)), "(built)");
  EXPECT_EQ(BuildError(Nested(pageComponentFactoryJson::kMaxDepth + 1)),
            "page components are nested deeper than 32 levels");

  std::string many = "[";
  // The inclusive bound writes kMaxComponents + 1 siblings, 5001 against a limit of 5000. They are
  // side by side, so the depth limit plays no part.
  for (size_t i = 0; i <= pageComponentFactoryJson::kMaxComponents; ++i) {
    many += std::string(i ? "," : "") + R"({"type": "markdown"})";
  }
  EXPECT_EQ(BuildError(many + "]"), "a page has more than 5000 components");
}

TEST(DataKeys, ComponentsGiveTheirKeyToTheListsTheyOwn) {
  auto button = Build(R"({"type": "button", "id": "save-btn", "label": "Save",
      "onClick": [{"type": "query", "query": "save"}],
      "onClickFinally": [{"type": "query", "query": "reload"}, {"type": "query", "query": "q", "dataKeyName": "mine"}]})");
  // A button gives its id as key to onClickFinally but not to onClick, so a query in onClick has
  // to name its own key. The failing rule checked below follows from this.
  EXPECT_EQ(QueryOf(button, "onClick").GetDataKeyName(), "");
  EXPECT_EQ(QueryOf(button, "onClickFinally").GetDataKeyName(), "saveBtn");
  // A key written on the action is not replaced by that of the component.
  EXPECT_EQ(QueryOf(button, "onClickFinally", 1).GetDataKeyName(), "mine");
  EXPECT_EQ(FailedKeys(button), (std::vector<std::string>{"c.onClick.[0].dataKeyName[required]"}));

  // The label and value key names are there so that only the queries could fail validation; both
  // queries get "statusData" from the select.
  auto select = Build(R"({"type": "select", "id": "status", "labelKeyName": "l", "valueKeyName": "v",
      "onInit": [{"type": "query", "query": "statuses"}], "onSelectError": [{"type": "query", "query": "q"}]})");
  EXPECT_EQ(QueryOf(select, "onInit").GetDataKeyName(), "statusData");
  EXPECT_EQ(QueryOf(select, "onSelectError").GetDataKeyName(), "statusData");
  EXPECT_EQ(FailedKeys(select), std::vector<std::string>{});

  auto table = Build(R"({"type": "table", "id": "users", "dataKeyName": "user_rows",
      "onInit": [{"type": "query", "query": "list"}, {"type": "query", "query": "list", "dataKeyName": "saveResults"}],
      "onRowSelect": [{"type": "static-data", "data": [{"a": 1}]}]})");
  // The table passes on its own dataKeyName in converted form, not its id.
  EXPECT_EQ(QueryOf(table, "onInit").GetDataKeyName(), "userRows");
  EXPECT_EQ(QueryOf(table, "onInit", 1).GetDataKeyName(), "saveResults");

  // Pairs of a component and the one event it fills. These kinds have no data key written, so
  // their id "name" has to reach the query.
  const std::vector<std::pair<std::string, std::string>> by_id = {
      {R"({"type": "checkbox", "id": "name", "onClick": [{"type": "query", "query": "q"}]})", "onClick"},
      {R"({"type": "input", "id": "name", "onFocusFinally": [{"type": "query", "query": "q"}]})", "onFocusFinally"},
      {R"({"type": "textarea", "id": "name", "onChange": [{"type": "query", "query": "q"}]})", "onChange"},
      {R"({"type": "html", "id": "name", "path": "p", "onInit": [{"type": "query", "query": "q"}]})", "onInit"},
      {R"({"type": "details", "id": "name", "onInitSuccess": [{"type": "query", "query": "q"}]})", "onInitSuccess"},
  };
  for (const auto& [json, event] : by_id) EXPECT_EQ(QueryOf(Build(json), event).GetDataKeyName(), "name") << json;

  // Kinds that give no key leave the action to name its own.
  for (const char* json :
       {R"({"type": "modal", "id": "m", "onInit": [{"type": "query", "query": "q"}]})",
        R"({"type": "pagination", "id": "m", "onClickSuccess": [{"type": "query", "query": "q"}]})"}) {
    auto component = Build(json);
    auto events = component->GetInteractiveComponents();
    for (const auto& [name, list] : events) {
      // Only one event is written in each case, and the others have null lists that must not be
      // followed.
      if (!list) continue;
      EXPECT_EQ(dynamic_cast<const page_action::pageComponentQuery&>(*list->GetComponents()[0]).GetDataKeyName(), "")
          << json;
    }
  }
}

struct ValidationCase {
  const char* name;
  const char* json;
  // Keys under the prefix "c" in the order reported; empty when the component is valid.
  std::vector<std::string> failed;
};

class ComponentValidation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(ComponentValidation, ReportsTheFailingMembers) {
  auto component = Build(GetParam().json);
  // FailedKeys answers a null component like a kind without rules, so a failed build has to be
  // stopped here first.
  ASSERT_NE(component, nullptr);
  EXPECT_EQ(FailedKeys(component), GetParam().failed);
}

// Children are reported by position directly under the parent, as in c.[1].label, while events and
// fields keep their member name, as in c.onInit.[0] and c.fields.[0]. The markdown at position 0
// has no rules, so its missing id is not reported. A missing field label appears as columnName.
// The password id "-" fails because nothing is left of it after conversion. An onClick of [] is
// enough for a button, but components of [] is not enough for a container.
INSTANTIATE_TEST_SUITE_P(
    Rules, ComponentValidation,
    ::testing::Values(
        ValidationCase{"ButtonNeedsIdLabelAndOnClick",
                       R"({"type": "button"})",
                       {"c.id[required]", "c.label[required]", "c.onClick[required]"}},
        ValidationCase{"ButtonComplete", R"({"type": "button", "id": "b", "label": "B", "onClick": []})", {}},
        ValidationCase{"CheckboxNeedsOnClick", R"({"type": "checkbox", "id": "c"})", {"c.onClick[required]"}},
        ValidationCase{"PaginationNeedsOnClick", R"({"type": "pagination", "id": "p"})", {"c.onClick[required]"}},
        ValidationCase{"ContainerNeedsChildren",
                       R"({"type": "container", "id": "c", "components": []})",
                       {"c.components[required]"}},
        ValidationCase{"FormNeedsChildren", R"({"type": "form", "id": "f"})", {"c.components[required]"}},
        ValidationCase{"ChildrenAreCheckedByPosition",
                       R"({"type": "container", "id": "c", "components": [
                            {"type": "markdown"}, {"type": "button", "id": "b", "onClick": []}]})",
                       {"c.[1].label[required]"}},
        ValidationCase{"ModalChildrenAndEvents",
                       R"({"type": "modal", "id": "m", "components": [{"type": "input", "id": ""}],
                           "onInit": [{"type": "query", "query": "q"}]})",
                       {"c.[0].id[required]", "c.onInit.[0].dataKeyName[required]"}},
        ValidationCase{"TableNeedsFields", R"({"type": "table", "id": "t"})", {"c.fields[required]"}},
        ValidationCase{"TableFieldsAndChildrenAreKeptApart",
                       R"({"type": "table", "id": "t", "fields": [{"label": "A", "data": "row.a"}],
                           "components": [{"type": "input"}]})",
                       {"c.[0].id[required]", "c.fields.[0].type[required]"}},
        ValidationCase{
            "TableFieldLabelIsTheColumnName",
            R"({"type": "table", "id": "t", "fields": [{}]})",
            {"c.fields.[0].columnName[required]", "c.fields.[0].data[required]", "c.fields.[0].type[required]"}},
        ValidationCase{"SelectNeedsKeyNames",
                       R"({"type": "select", "id": "s"})",
                       {"c.labelKeyName[required]", "c.valueKeyName[required]"}},
        ValidationCase{"HtmlNeedsPath", R"({"type": "html", "id": "h"})", {"c.path[required]"}},
        ValidationCase{"HtmlTagNeedsTagAndContent",
                       R"({"type": "html-tag", "id": "h"})",
                       {"c.content[required]", "c.tag[required]"}},
        ValidationCase{"InputNeedsAnId", R"({"type": "password", "id": "-"})", {"c.id[required]"}},
        ValidationCase{"DetailsNeedsOnlyAnId", R"({"type": "details"})", {"c.id[required]"}},
        ValidationCase{"MarkdownHasNone", R"({"type": "markdown"})", {"(no validation data)"}}),
    [](const auto& info) { return std::string(info.param.name); });

/// The fixture project, or a scratch directory, read as the process reads it.
class ExternalFiles : public ::testing::Test {
 protected:
  // Runs after failed assertions too, and leaves the fixture project alone because scratch_ is
  // then empty. Errors of the removal are ignored.
  void TearDown() override {
    std::error_code ec;
    if (!scratch_.empty()) fs::remove_all(scratch_, ec);
  }

  // Decoding stays with the JSON factory; the outer factory adds the reading of files, with paths
  // taken relative to root.
  static pageComponentFactoryExternalFile FactoryOver(const std::string& root) {
    return pageComponentFactoryExternalFile(
        std::make_shared<pageComponentFactoryJson>(std::make_shared<factoryDataTypesImpl>()),
        std::make_shared<dir::directoryFileReader>(dir::NewReader(root, dir::kProjectDirRoot), false));
  }

  Result<std::vector<PageComponentPtr>> Read(const std::string& root, const std::string& components) {
    return FactoryOver(root).RawDataFactory(Context::Background(), R"({"components": )" + components + "}");
  }

  // Returns the directory above the project, so a test can place files beside the project that its
  // reader must not reach. TearDown removes both levels, but only for the directory of the last
  // call.
  fs::path Scratch() {
    std::random_device rd;
    scratch_ = fs::temp_directory_path() / ("quillmar-page-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(scratch_ / "project");
    return scratch_;
  }

  // The tests only read from this project; files they need to write go to the scratch directory.
  const std::string fixture_ = std::string(QUILLMAR_FIXTURES_DIR) + "/projects/admin_pages";
  fs::path scratch_;
};

TEST_F(ExternalFiles, ContentIsReadForHtmlComponentsAtAnyDepth) {
  // The same file is named at the top and two levels down, so equal contents show that nested
  // components are filled as well.
  auto built = Read(fixture_, R"([{"type": "html", "id": "top", "path": "views/banner.html"},
      {"type": "container", "id": "c", "components": [
        {"type": "modal", "id": "m", "components": [{"type": "html", "id": "deep", "path": "views/banner.html"}]}]}])");
  ASSERT_TRUE(built.ok()) << built.error().Text();
  const auto& top = As<pageComponentHtml>(built->at(0));
  EXPECT_TRUE(top.HasHtmlContent());
  EXPECT_EQ(top.GetHtmlContent(), "<section class=\"banner\">Welcome</section>\n");
  const auto& modal = As<pageComponentModal>(As<pageComponentContainer>(built->at(1)).GetSubPageComponents().at(0));
  const auto& deep = As<pageComponentHtml>(modal.GetSubPageComponents().at(0));
  // GetFileContent gives a result that may be an error, so it is dereferenced here; GetHtmlContent
  // gives the text directly.
  EXPECT_EQ(*deep.GetFileContent(), top.GetHtmlContent());
}

TEST_F(ExternalFiles, UnreadableOrEscapingPathsFailThePage) {
  // The second path leaves the project and comes back to a file that exists, yet it must fail like
  // the others. The last one names a directory.
  for (const char* path : {"views/missing.html", "../admin_pages/views/banner.html", "/etc/passwd", "views"}) {
    auto built = Read(fixture_, std::string(R"([{"type": "html", "id": "side-note", "path": ")") + path + "\"}]");
    ASSERT_FALSE(built.ok()) << path;
    // The path is quoted as written and the id in converted form, "side-note" as "sideNote". The
    // reason after it differs from case to case, so only the start is compared.
    EXPECT_TRUE(
        built.error().Text().starts_with(std::string("system was unable to read file ") + path + " from `sideNote`: "))
        << built.error().Text();
    EXPECT_NE(errors::As<dir::FileMapError>(built.error()), nullptr) << "the read error stays reachable";
  }
  // An empty path is left to validation ("required") instead of being read.
  auto empty = Read(fixture_, R"([{"type": "html", "id": "h"}])");
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(As<pageComponentHtml>(empty->at(0)).HasHtmlContent());
  // A component whose file was not read returns an error instead of an empty text, so the two
  // cannot be confused.
  EXPECT_TRUE(As<pageComponentHtml>(empty->at(0)).GetFileContent().error());
}

TEST_F(ExternalFiles, SymbolicLinksOutOfTheProjectAndOversizedFilesAreRefused) {
  fs::path root = Scratch();
  // Lies beside the project directory, and the link inside the project points out to it. The name
  // link.html itself looks harmless, so the refusal has to come from following the link.
  std::ofstream(root / "secret.html") << "outside";
  fs::create_symlink(root / "secret.html", root / "project" / "link.html");
  auto linked = Read((root / "project").string(), R"([{"type": "html", "id": "h", "path": "link.html"}])");
  ASSERT_FALSE(linked.ok());
  EXPECT_NE(linked.error().Text().find("path escapes from parent"), std::string::npos) << linked.error().Text();

  // One byte more than the limit of 4194304. The temporary stream is closed at the end of the
  // statement, so the file is complete when it is read.
  std::ofstream(root / "project" / "big.html") << std::string(pageComponentFactoryExternalFile::kMaxFileSize + 1, 'x');
  auto big = Read((root / "project").string(), R"([{"type": "html", "id": "h", "path": "big.html"}])");
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().Text(), "system was unable to read file big.html from `h`: larger than 4194304 bytes");
}

}  // namespace
}  // namespace quillmar::page_component
