// Rendering components with the component templates compiled into the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "page_component/container.h"
#include "page_component/factory_data_types.h"
#include "page_component/factory_json.h"
#include "page_component/html.h"
#include "page_component/renderer_default.h"
#include "page_component/renderer_default_container.h"
#include "tmpl/embedded_views.h"
#include "tmpl/template_html_storage_filesystem.h"

namespace quillmar::page_component {
namespace {

using interfaces::PageComponentPtr;
using interfaces::RenderedComponents;

/// A template tree over `files`, which must outlive it.
std::shared_ptr<pageComponentRenderer> RendererOver(const std::vector<EmbeddedFile>& files) {
  return std::make_shared<pageComponentRenderer>(std::make_shared<tmpl::TemplateHtmlStorageFilesystem>(files));
}

std::vector<PageComponentPtr> Components(const std::string& components) {
  static const pageComponentFactoryJson kFactory(std::make_shared<factoryDataTypesImpl>());
  auto built = kFactory.RawDataFactory(Context::Background(), R"({"components": )" + components + "}");
  EXPECT_TRUE(built.ok()) << built.error().Text();
  return built.ok() ? *built : std::vector<PageComponentPtr>{};
}

/// The page's texts as the admin page gets them; empty texts and a note on failure.
RenderedComponents RenderPage(const std::string& components) {
  pageComponentRendererDefaultContainer renderer(std::make_shared<pageComponentRenderer>(
      std::make_shared<tmpl::TemplateHtmlStorageFilesystem>(ViewsComponents())));
  auto rendered = renderer.RenderComponents(Components(components), 0);
  EXPECT_TRUE(rendered.ok()) << rendered.error().Text();
  return rendered.ok() ? *rendered : RenderedComponents{};
}

size_t Pos(const std::string& text, const std::string& part) {
  size_t at = text.find(part);
  EXPECT_NE(at, std::string::npos) << "missing: " << part << "\nin:\n" << text;
  return at;
}

std::vector<std::string> RandomIds(const std::string& js) {
  static const std::regex kConfig(
      R"re(window\.appConfig\["([A-Za-z0-9_]+)"\] = \{actions: \{\}, componentId: "([A-Za-z0-9_]+)"\};)re");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(js.begin(), js.end(), kConfig); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1].str());
  }
  return out;
}

std::string RandomIdOf(const std::string& js, const std::string& component_id) {
  static const std::regex kId(R"re(\["([A-Za-z0-9]+_[0-9a-f]{4})"\] = \{actions)re");
  for (auto it = std::sregex_iterator(js.begin(), js.end(), kId); it != std::sregex_iterator(); ++it) {
    std::string id = (*it)[1].str();
    if (id.substr(0, id.size() - 5) == component_id) return id;
  }
  ADD_FAILURE() << "no configuration for " << component_id << " in:\n" << js;
  return "";
}

// Per kind: the element with its attributes, and what its script sets up
// beyond the common part.
struct RenderCase {
  const char* name;
  std::string component;
  std::vector<std::string> html;
  std::vector<std::string> js;
};

void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class RenderedKinds : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderedKinds, ElementAndScript) {
  RenderedComponents r = RenderPage("[" + GetParam().component + "]");
  for (const std::string& part : GetParam().html) Pos(r.Html, part);
  for (const std::string& part : GetParam().js) Pos(r.Js, part);
}

const char* const kAt =
    R"(v-bind:style="{&#34;left&#34;:&#34;7px&#34;,&#34;position&#34;:&#34;absolute&#34;,&#34;top&#34;:&#34;9px&#34;}")";

INSTANTIATE_TEST_SUITE_P(
    Catalogue, RenderedKinds,
    ::testing::Values(
        RenderCase{
            "button",
            R"({"type": "button", "id": "save-it", "label": "Save", "x": 7, "y": 9, "confirmation": "Sure?",
                     "onClick": [{"type": "javascript", "javascript": "go();"}]})",
            {std::string("<form-button ") + kAt +
                 R"( label="Save" class-name="btn btn-success" app-config-id="saveIt_)",
             R"(state-name="saveIt"></form-button>)"},
            {R"(.label = function () { return "Save"; };)", R"(.confirmation = function () { return "Sure?"; };)",
             "[\"btnActive\"] = function (appGlobalState) {\nreturn true\n};",
             "javascript: function(appGlobalState) {\ngo();\n}"}},
        RenderCase{"checkbox",
                   R"({"type": "checkbox", "id": "on", "label": "On", "checked": true, "x": 7, "y": 9, "onClick": []})",
                   {std::string("<form-checkbox ") + kAt + R"( label="On" app-config-id="on_)", R"(state-name="on")"},
                   {R"(window.appGlobalState["on"] = true;)", "[\"active\"] = function (appGlobalState) {"}},
        RenderCase{
            "container",
            R"({"type": "container", "id": "box", "components": [{"type": "markdown", "id": "m", "content": "hi"}]})",
            {R"(<div class="wrapper">)", "<markdown "},
            {R"(componentId: "box"})", R"(componentId: "m"})"}},
        RenderCase{"details",
                   R"({"type": "details", "id": "item", "x": 7, "y": 9,
                     "fields": [{"label": "Id", "data": "row.id"}, {"label": "Raw", "data": "<b>{{ row.a }}</b>"}]})",
                   {std::string("<details-table ") + kAt + R"( app-config-id="item_)",
                    R"(data-key-name="item" error-data-key-name="itemError">)", R"(<template slot-scope="tableData">)",
                    R"(<table class="table component_border" v-for="row in tableData.rows">)",
                    "<tr><td v-pre>Id</td><td>{{ row.id }}</td></tr>",
                    "<tr><td v-pre>Raw</td><td>&lt;b&gt;{{ row.a }}&lt;/b&gt;</td></tr>"},
                   {"[\"onInit\"] = [];"}},
        RenderCase{
            "form",
            R"({"type": "form", "id": "f", "x": 7, "y": 9,
                     "components": [{"type": "button", "id": "b", "label": "Go", "x": 50, "onClick": []},
                                    {"type": "input", "id": "name"}]})",
            {R"(<form v-on:submit.prevent class="component_border" v-bind:style="{&#34;height&#34;:&#34;400px&#34;,&#34;left&#34;:&#34;7px&#34;,&#34;position&#34;:&#34;absolute&#34;,&#34;top&#34;:&#34;9px&#34;,&#34;width&#34;:&#34;500px&#34;}">)",
             R"(<form-button style="padding-top: 10px;" label="Go")", R"(<form-input app-config-id="name_)"},
            {R"(componentId: "b"})"}},
        RenderCase{
            "html_tag",
            R"({"type": "html-tag", "id": "h", "tag": "h2", "attributes": {"class": "a\"b"}, "content": "Items <all>",
                     "x": 7, "y": 9})",
            {std::string("<html-tag ") + kAt + R"( app-config-id="h_)",
             R"(<div v-pre><h2 class="a&#34;b">Items &lt;all&gt;</h2></div></html-tag>)"},
            {"visibilityCondition = function (appGlobalState) {\nreturn true;\n};"}},
        RenderCase{"input",
                   R"({"type": "password", "id": "pw", "label": "Password", "default": "a", "x": 7, "y": 9})",
                   {std::string("<form-input ") + kAt + R"( app-config-id="pw_)", R"(state-name="pw"></form-input>)"},
                   {R"(window.appGlobalState["pw"] = "a";)", R"(.label = function () { return "Password"; };)",
                    R"(.attributes = {"autocomplete":"new-password","type":"password"};)"}},
        RenderCase{"markdown",
                   R"({"type": "markdown", "id": "notes", "content": ["# Notes", "a & b"], "x": 7, "y": 9})",
                   {std::string("<markdown ") + kAt + R"( app-config-id="notes_)",
                    "><span v-pre># Notes\na &amp; b</span></markdown>"},
                   {R"(componentId: "notes"})"}},
        RenderCase{
            "modal",
            R"({"type": "modal", "id": "edit", "title": "Edit", "width": 50, "height": 200,
                     "components": [{"type": "html-tag", "id": "inner", "tag": "p", "content": "x"}]})",
            {R"(<modal app-config-id="edit_)", R"(app-config-id="inner_)"},
            {R"(internal["editVisible"] = false;)",
             R"(Object.defineProperty(window.appGlobalState, "editVisible", {get: function () { return internal["editVisible"]; })",
             ".width = 1000;", ".height = 200;", R"(.title = "Edit";)", R"(componentId: "inner"})"}},
        RenderCase{
            "pagination",
            R"({"type": "pagination", "id": "pager", "itemsPerPage": 25, "x": 7, "y": 9, "onClick": []})",
            {std::string("<pagination ") + kAt + R"( app-config-id="pager_)", R"(state-name="pager")"},
            {"<script>\nwindow.appGlobalState[\"pagerCurrentPage\"] = 1;\nwindow.appGlobalState[\"pagerItemsCount\"] = "
             "0;\nwindow.appGlobalState[\"pagerItemsPerPage\"] = 25;\nwindow.appConfig[",
             R"(.currentPageDataKeyName = "pagerCurrentPage";)", R"(.itemsCountDataKeyName = "pagerItemsCount";)",
             R"(.itemsPerPageDataKeyName = "pagerItemsPerPage";)"}},
        RenderCase{"select",
                   R"({"type": "select", "id": "color", "label": "Colour", "labelKeyName": "l", "valueKeyName": "v",
                     "x": 7, "y": 9})",
                   {std::string("<form-select ") + kAt + R"( app-config-id="color_)",
                    R"(state-name="color" data-key-name="colorData"></form-select>)"},
                   {R"(window.appGlobalState["color"] = null;)", R"(.valueKeyName = "v";)", R"(.labelKeyName = "l";)"}},
        RenderCase{
            "table",
            R"({"type": "table", "id": "items", "multiSelect": true, "width": 600, "x": 7, "y": 9,
                     "fields": [{"label": "Id", "data": "row.id", "type": "text"}]})",
            {std::string("<dynamic-table ") + kAt + R"( app-config-id="items_)",
             R"(data-key-name="items" error-data-key-name="itemsError" selected-row-key-name="itemsSelectedRow" server-pagination="1">)",
             R"(<table class="table table-striped" v-bind:style="{&#34;width&#34;:&#34;600px&#34;}">)",
             "<thead><tr><th></th><th v-pre>Id</th></tr></thead>",
             R"x(<tr v-for="row in tableData.rows" v-on:click="tableData.selectRow(row)" v-bind:class="{selected: tableData.isSelected(row)}"><td><input type="checkbox" class="form-check-input" v-bind:checked="row.internalFieldRowSelected"></td><td>{{ row.id }}</td></tr>)x"},
            {R"(window.appGlobalState["itemsSelectedRow"] = {};)", ".multiSelect = true;",
             "[\"defaultRowsSelector\"] = function (data, appGlobalState) {\nreturn data !== undefined"}},
        RenderCase{"textarea",
                   R"({"type": "textarea", "id": "text", "rows": 3, "x": 7, "y": 9})",
                   {std::string("<form-textarea ") + kAt + R"( app-config-id="text_)",
                    R"(state-name="text" rows="3" cols="30"></form-textarea>)"},
                   {R"(window.appGlobalState["text"] = "";)", ".attributes = {};"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Render, HtmlComponentInsertsItsFileUnchanged) {
  auto html = std::make_shared<pageComponentHtml>();
  html->CamelCaseId = "raw";
  html->SetFileContent("<p onclick=\"go()\">{{ kept }}</p>");
  pageComponentRendererDefaultContainer renderer(std::make_shared<pageComponentRenderer>(
      std::make_shared<tmpl::TemplateHtmlStorageFilesystem>(ViewsComponents())));
  auto r = renderer.RenderComponents({html}, 0);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  Pos(r->Html, "<p onclick=\"go()\">{{ kept }}</p>");
}

TEST(Render, PositionedComponentsComeFirstThenEachContainer) {
  RenderedComponents r = RenderPage(R"([
      {"type": "container", "id": "box", "components": [{"type": "markdown", "id": "inBox", "content": "x"}]},
      {"type": "button", "id": "first", "label": "1", "onClick": []},
      {"type": "button", "id": "second", "label": "2", "onClick": []}])");
  size_t default_container = Pos(r.Html, R"(<div style="position: relative;">)");
  size_t first = Pos(r.Html, R"(state-name="first")");
  size_t second = Pos(r.Html, R"(state-name="second")");
  size_t wrapper = Pos(r.Html, R"(<div class="wrapper">)");
  size_t in_box = Pos(r.Html, R"(app-config-id="inBox_)");
  EXPECT_LT(default_container, first);
  EXPECT_LT(first, second);
  EXPECT_LT(second, r.Html.find("</div>", second));
  EXPECT_LT(r.Html.find("</div>", second), wrapper);
  EXPECT_LT(wrapper, in_box);
  EXPECT_EQ(RandomIds(r.Js).size(), 5u);  // the default container has a configuration too
}

TEST(Render, RandomIdsChangeWithEveryRenderingComponentIdsDoNot) {
  const std::string page = R"([{"type": "button", "id": "b", "label": "1", "onClick": []},
                              {"type": "input", "id": "i"}])";
  std::vector<std::string> first = RandomIds(RenderPage(page).Js);
  std::vector<std::string> second = RandomIds(RenderPage(page).Js);
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(second.size(), 3u);
  static const std::regex kForm("(default_container|b|i)_[0-9a-f]{4}");
  bool all_same = true;
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_TRUE(std::regex_match(first[i], kForm)) << first[i];
    EXPECT_EQ(first[i].substr(0, first[i].size() - 5), second[i].substr(0, second[i].size() - 5));
    all_same = all_same && first[i] == second[i];
  }
  // Each suffix is drawn from about a million values.
  EXPECT_FALSE(all_same);
}

TEST(Render, VisibilityConditionOnlyForKindsThatHaveOne) {
  RenderedComponents r = RenderPage(R"([{"type": "button", "id": "b", "label": "1", "onClick": []},
                                        {"type": "table", "id": "t", "visibilityCondition": "return appGlobalState.show",
                                         "fields": [{"label": "A", "data": "row.a", "type": "text"}]},
                                        {"type": "input", "id": "i"}])");
  Pos(r.Js, "\"].visibilityCondition = function (appGlobalState) {\nreturn true;\n};");
  Pos(r.Js, "\"].visibilityCondition = function (appGlobalState) {\nreturn appGlobalState.show;\n};");
  size_t input = Pos(r.Js, R"(componentId: "i"})");
  EXPECT_EQ(r.Js.find("visibilityCondition", input), std::string::npos);
}

TEST(Render, TableChildrenFollowTheTableInsideItsElement) {
  RenderedComponents r = RenderPage(R"([{"type": "table", "id": "t",
      "fields": [{"label": "A", "data": "row.a", "type": "text"}],
      "components": [{"type": "button", "id": "inTable", "label": "x", "onClick": []}]}])");
  size_t table_end = Pos(r.Html, "</table>");
  size_t child = Pos(r.Html, R"(state-name="inTable")");
  size_t slot_end = Pos(r.Html, "</template>");
  size_t element_end = Pos(r.Html, "</dynamic-table>");
  EXPECT_LT(table_end, child);
  EXPECT_LT(child, slot_end);
  EXPECT_LT(slot_end, element_end);
  // Its script comes after the table's own.
  EXPECT_LT(Pos(r.Js, R"(componentId: "t"})"), Pos(r.Js, R"(componentId: "inTable"})"));
}

TEST(Render, EventsAndStateFunctionsInSortedOrder) {
  RenderedComponents r = RenderPage(R"([{"type": "button", "id": "b", "label": "1",
      "onClickSuccess": [{"type": "javascript", "javascript": "s();"}],
      "onClick": [{"type": "javascript", "javascript": "c1();"}, {"type": "notification", "message": "m"}],
      "onClickFinally": [{"type": "javascript", "javascript": "f();"}]}])");
  std::string id = RandomIdOf(r.Js, "b");
  std::vector<size_t> at;
  for (const char* event : {"onClick", "onClickError", "onClickFinally", "onClickSuccess"}) {
    at.push_back(Pos(r.Js, "window.appConfig[\"" + id + "\"].actions[\"" + event + "\"] = [];"));
  }
  for (const char* script : {"c1();", "message: \"m\"", "f();", "s();"}) at.push_back(Pos(r.Js, script));
  at.push_back(Pos(r.Js, ".visibilityCondition = "));
  at.push_back(Pos(r.Js, "[\"btnActive\"] = "));
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << r.Js;
}

// Texts from page files with markup, a script and a template expression of the
// browser's UI framework: none of them may become markup, code or an expression.
TEST(Render, PageTextsAreEscapedForTheirPlace) {
  const std::string evil = R"(</script><script>alert(1)</script>{{ constructor }}\"')";
  std::string page = R"([
    {"type": "button", "id": "b", "label": "E", "confirmation": "E", "class": "E", "onClick": [
        {"type": "notification", "message": "E"},
        {"type": "query", "query": "E", "dataKeyName": "k"}]},
    {"type": "checkbox", "id": "c", "label": "E", "onClick": []},
    {"type": "details", "id": "d", "fields": [{"label": "E", "data": "row.id"}]},
    {"type": "form", "id": "f", "components": [{"type": "textarea", "id": "ta", "label": "E", "default": "E"}]},
    {"type": "html-tag", "id": "h", "tag": "p", "attributes": {"title": "E"}, "content": "E"},
    {"type": "input", "id": "i", "label": "E", "default": "E"},
    {"type": "markdown", "id": "md", "content": "E"},
    {"type": "modal", "id": "mo", "title": "E"},
    {"type": "pagination", "id": "p", "itemsPerPage": "E", "onClick": []},
    {"type": "select", "id": "s", "label": "E", "labelKeyName": "E", "valueKeyName": "E", "default": "E"},
    {"type": "table", "id": "t", "fields": [{"label": "E", "data": "row.id", "type": "text"}]},
    {"type": "container", "id": "box", "components": [{"type": "html-tag", "id": "h2", "tag": "b", "content": "E"}]}])";
  std::string json_evil = evil;
  for (size_t at = 0; (at = page.find("\"E\"")) != std::string::npos;) page.replace(at, 3, "\"" + json_evil + "\"");
  RenderedComponents r = RenderPage(page);
  ASSERT_FALSE(r.Html.empty());
  // No element but the templates' own.
  EXPECT_EQ(r.Html.find("<script"), std::string::npos) << r.Html;
  EXPECT_EQ(r.Html.find("</script"), std::string::npos) << r.Html;
  size_t scripts = 0;
  for (size_t at = 0; (at = r.Js.find("<script>", at)) != std::string::npos; ++at) ++scripts;
  size_t ends = 0;
  for (size_t at = 0; (at = r.Js.find("</script>", at)) != std::string::npos; ++at) ++ends;
  EXPECT_EQ(scripts, 15u) << r.Js;  // one per component and the default container
  EXPECT_EQ(ends, scripts) << r.Js;
  // The expression shows only where the UI framework leaves it alone:
  // attribute values (plain props) and v-pre elements.
  ASSERT_NE(r.Html.find("{{ constructor }}"), std::string::npos);
  static const std::regex kUncompiled(R"re(<(div|span|td|th) v-pre>.*?</\1>|="[^"]*")re");
  std::string compiled = std::regex_replace(r.Html, kUncompiled, "");
  EXPECT_EQ(compiled.find("{{ constructor }}"), std::string::npos) << compiled;
}

TEST(Render, TheFirstFailureEndsTheRenderingWithNoText) {
  // A set whose button script does not parse, beside intact other kinds.
  static constexpr std::string_view kBroken = "{{ .NoSuchField }}";
  std::vector<EmbeddedFile> files;
  for (const EmbeddedFile& f : ViewsComponents()) {
    if (f.path.find("js_button") != std::string_view::npos) {
      files.push_back(EmbeddedFile{f.path, kBroken});
    } else {
      files.push_back(f);
    }
  }
  pageComponentRendererDefaultContainer renderer(RendererOver(files));
  auto r = renderer.RenderComponents(
      Components(
          R"([{"type": "markdown", "id": "m", "content": "x"}, {"type": "button", "id": "b", "label": "1", "onClick": []}])"),
      0);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Text().find("NoSuchField"), std::string::npos) << r.error().Text();
}

TEST(Render, NestingIsBoundedByThePageModel) {
  // Deeper than any page file can nest, built by hand.
  PageComponentPtr inner = Components(R"([{"type": "markdown", "id": "m", "content": "x"}])").front();
  for (int i = 0; i < pageComponentRenderer::kMaxDepth + 1; ++i) {
    auto box = std::make_shared<pageComponentContainer>();
    box->CamelCaseId = "box";
    ASSERT_FALSE(box->SetSubPageComponents({std::const_pointer_cast<interfaces::PageComponentInterface>(inner)}));
    inner = box;
  }
  pageComponentRendererDefaultContainer renderer(std::make_shared<pageComponentRenderer>(
      std::make_shared<tmpl::TemplateHtmlStorageFilesystem>(ViewsComponents())));
  auto r = renderer.RenderComponents({inner}, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "components are nested deeper than 33 levels");
  // The deepest page the model builds still renders.
  std::string page = R"({"type": "markdown", "id": "m", "content": "x"})";
  for (int i = 1; i < pageComponentFactoryJson::kMaxDepth; ++i) {
    page = R"({"type": "container", "id": "c", "components": [)" + page + "]}";
  }
  EXPECT_FALSE(RenderPage("[" + page + "]").Html.empty());
}

}  // namespace
}  // namespace quillmar::page_component
