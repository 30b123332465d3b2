// The page templates of views/pages, as compiled into the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "tmpl/embedded_views.h"
#include "tmpl/safe_text.h"
#include "tmpl/template_html_storage_filesystem.h"
#include "tmpl/template_set.h"

namespace quillmar::tmpl {
namespace {

// The start of the browser component templates, which come from the browser runtime's own file.
constexpr std::string_view kVueTemplates = R"(<script type="text/x-template" id="form-button-template">)";

// The page templates as compiled in, the browser component templates included.
class PageTemplates : public ::testing::Test {
 protected:
  // Takes the files from the program itself rather than from disk, so a changed template shows up
  // here only after a rebuild.
  PageTemplates() {
    for (const EmbeddedFile& f : ViewsPages()) files_.push_back(f);
  }

  // Loads the named files as one set and runs the first name, so the page itself must come first.
  // A failure is returned as text instead of stopping the test: the checks that follow then miss
  // what they look for, and those that print the output show the reason.
  std::string Render(const std::vector<std::string>& names, const Value& data) {
    TemplateHtmlStorageFilesystem store(files_);
    Result<interfaces::TemplateStructurePtr> set = store.GetTemplate(names);
    if (!set.ok()) return "load error: " + set.error().Text();
    Result<std::string> out = ExecuteToString(**set, names.front(), data);
    return out.ok() ? *out : "exec error: " + out.error().Text();
  }

  static Value PageValue(const char* id, const char* name) { return Value(Record{{"Id", Value(id)}, {"Name", Value(name)}}); }

  // The names hold `<`, `>` and `&` so that a menu that doesn't escape them is noticed. Without an
  // active page the field is still there but null, because leaving a field out of a `Record` would
  // make reading it an error.
  static Value Menu(bool with_active) {
    return Value(Record{
        {"Pages", Value(List{PageValue("users", "<Users>"), PageValue("orders", "Orders & more")})},
        {"ActivePage", with_active ? PageValue("orders", "Orders & more") : Value()},
        {"HasActivePage", Value(with_active)},
    });
  }

  // The type of each field decides how it may appear. `Html` and `Js` are finished markup, the
  // latter with its script tags, and go in unchanged. `RequestParams` is script code for use
  // inside a script element that the template writes. `CsrfToken` is a plain text that contains
  // `</script>`, so it has to come out as an escaped string.
  static Value PageData(bool dev) {
    return Value(Record{
        {"Html", Html(R"(<form-button app-config-id="b_1a2b"></form-button>)")},
        {"Js", Html("<script>window.appConfig['b_1a2b'] = {actions: {}};</script>")},
        {"RequestParams", Script("{\n\t\t\"limit\": 10\n}")},
        {"Page", PageValue("orders", "Orders & more")},
        {"Menu", Menu(true)},
        {"IsDevEnv", Value(dev)},
        {"CsrfToken", Value("tok</script>")},
    });
  }

  // All five files are needed in the set, but only the first is run directly.
  std::string PageHtml(bool dev) {
    return Render({"index_page.html", "layout.html", "index_vue_templates.html", "pages_menu.html",
                   "pages_topbar.html"},
                  PageData(dev));
  }

  std::vector<EmbeddedFile> files_;
};

// Collects stylesheet and script addresses in the order of the document and keeps duplicates. Only
// tags written exactly like the pattern are found; a script with a further attribute, for
// instance, would be missed.
std::vector<std::string> Assets(const std::string& html) {
  // The raw string needs its own delimiter because the pattern contains `)"`, which would
  // otherwise end it.
  static const std::regex kAsset(R"re(<link rel="stylesheet" href="([^"]*)">|<script src="([^"]*)"></script>)re");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), kAsset); it != std::sregex_iterator(); ++it) {
    // Just one side of the alternation can match: group 1 for a stylesheet, group 2 for a script.
    out.push_back((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
  }
  return out;
}

// Gives the first occurrence. A missing part is reported here but doesn't stop the test; the
// returned `npos` is the largest possible position, so a comparison of order may fail in addition.
size_t Pos(const std::string& html, std::string_view part) {
  size_t at = html.find(part);
  EXPECT_NE(at, std::string::npos) << "missing: " << part;
  return at;
}

// Creates the global objects that later scripts write into. If it came after them, an assignment
// such as `window.appGlobalState.requestParams = ...` would fail in the browser.
constexpr std::string_view kFirstScript =
    "<script>window.appGlobalState = {}; window.appConfig = {}; var internal = {};</script>";
// Needs both the Vue library and the element `app_root` to be there when it runs, which is why the
// page ends with it. The text is compared literally, so a change in the template has to be made
// here too.
constexpr std::string_view kMountScript =
    "<script>Vue.mixin({methods: {state: function () { return window.appGlobalState; }}}); window.getGlobal = "
    "function () { return window.appGlobalState; }; window.vueApp = new Vue({el: '#app_root', data: {state: "
    "window.appGlobalState, internal: internal}});</script>";

TEST_F(PageTemplates, ThePageLoadsExactlyTheServedAssetsInOrder) {
  std::string html = PageHtml(false);
  // `rfind` with position 0 can match only at the very start, so this asks whether the page begins
  // with the text. Nothing may be written before the doctype, not even a line break left over from
  // a template.
  ASSERT_EQ(html.rfind("<!DOCTYPE html>\n<html lang=\"en\">", 0), 0u) << html.substr(0, 200);
  // Compares the complete list, so an asset that is added, dropped or moved fails the test. The
  // order matters to the browser: `vue.min.js` comes before `vuex.min.js`, and the scripts under
  // `/front/js` come after the libraries.
  EXPECT_EQ(Assets(html), (std::vector<std::string>{
                              "/front/node_modules/@fontsource/nunito/200.css",
                              "/front/node_modules/@fontsource/nunito/300.css",
                              "/front/node_modules/@fontsource/nunito/400.css",
                              "/front/node_modules/@fontsource/nunito/500.css",
                              "/front/node_modules/@fontsource/nunito/600.css",
                              "/front/node_modules/@fontsource/nunito/700.css",
                              "/front/node_modules/bootstrap/dist/css/bootstrap.min.css",
                              "/front/dist/css/style.css",
                              "/front/node_modules/ckeditor4/ckeditor.js",
                              "/front/node_modules/@popperjs/core/dist/umd/popper.min.js",
                              "/front/node_modules/bootstrap/dist/js/bootstrap.min.js",
                              "/front/dist/js/script.js",
                              "/front/node_modules/showdown/dist/showdown.min.js",
                              "/front/node_modules/axios/dist/axios.min.js",
                              "/front/node_modules/vue/dist/vue.min.js",
                              "/front/node_modules/vuex/dist/vuex.min.js",
                              "/front/js/class.js",
                              "/front/js/app.js",
                          }));
  // The order of the body: state objects, component script, page assets,
  // the root element with the content, the libraries, the component
  // templates, the runtime, then the mount.
  std::vector<size_t> order = {
      Pos(html, "<body>\n" + std::string(kFirstScript)),
      Pos(html, "window.appGlobalState.requestParams"),
      Pos(html, "window.appConfig['b_1a2b']"),
      Pos(html, "const csrfToken"),
      Pos(html, "<div id=\"app_root\" class=\"layout\">"),
      Pos(html, "<div id=\"index\" class=\"page active\">"),
      Pos(html, "<div id=\"cover-background\"></div>\n</div>"),
      Pos(html, "popper.min.js"),
      Pos(html, "/front/dist/js/script.js"),
      Pos(html, kVueTemplates),
      Pos(html, "showdown.min.js"),
      Pos(html, "/front/js/app.js"),
      Pos(html, std::string(kMountScript) + "\n</body>\n</html>\n"),
  };
  // Positions that rise from one entry to the next prove the order. Several entries include
  // neighbouring text, such as `<body>` before the first script, to show that nothing stands
  // between the two.
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << html;
  // The test data has no absolute address, so a match could only come from a template that loads
  // something from another host.
  EXPECT_EQ(html.find("http:"), std::string::npos);
  EXPECT_EQ(html.find("https:"), std::string::npos);
}

TEST_F(PageTemplates, PageShowsItsDataEscapedAndTrustedPartsUnchanged) {
  std::string html = PageHtml(false);
  EXPECT_NE(html.find("<title>Page - Orders &amp; more</title>"), std::string::npos);
  EXPECT_NE(html.find("<script>window.appGlobalState.requestParams = {\n\t\t\"limit\": 10\n};</script>"),
            std::string::npos);
  EXPECT_NE(html.find("<script>window.appConfig['b_1a2b'] = {actions: {}};</script>"), std::string::npos);
  EXPECT_NE(html.find("<div class=\"container_page\">\n<div class=\"row\"><form-button app-config-id=\"b_1a2b\">"
                      "</form-button></div>"),
            std::string::npos);
  // The quotes around the token are written by the engine, so the template must not add its own.
  // The escaped `<` keeps the token from ending the script element.
  EXPECT_NE(html.find(R"(<script>const csrfToken = "tok\u003c/script\u003e";</script>)"), std::string::npos);
  // Neither trace of development mode may appear in the normal page; the test for that mode looks
  // for the same two.
  EXPECT_EQ(html.find("component_border"), std::string::npos);
  EXPECT_EQ(html.find("isDevEnv"), std::string::npos);
  // The top bar's icons lead nowhere.
  EXPECT_NE(html.find(R"(<a class="topbar-icon" href="#" role="button"><img src="/front/dist/images/notification.svg")"),
            std::string::npos);
  EXPECT_NE(html.find(R"(<a class="topbar-icon" href="#" role="button"><img src="/front/dist/images/quit.svg")"),
            std::string::npos);
}

TEST_F(PageTemplates, DevModeOutlinesComponentsAndTellsTheRuntime) {
  std::string html = PageHtml(true);
  size_t csrf = Pos(html, "const csrfToken");
  size_t style = Pos(html, "<style>.component_border { border: 1px solid red; }</style>");
  size_t flag = Pos(html, "<script>window.appGlobalState.isDevEnv = true;</script>");
  EXPECT_LT(csrf, style);
  EXPECT_LT(style, flag);
  // The flag has to be set before the root element appears, and so before the mount script hands
  // the global state to Vue.
  EXPECT_LT(flag, Pos(html, "app_root"));
}

TEST_F(PageTemplates, TheMenuListsEveryPageAndMarksTheActiveOne) {
  std::string html = PageHtml(false);
  EXPECT_NE(html.find(R"(<a class="brand" href="/dashboard"><img src="/front/dist/images/logo.svg" alt=""><span>quillmar</span></a>)"),
            std::string::npos);
  size_t index = Pos(html, R"(<a class="nav-link" href="/dashboard"><img src="/front/dist/images/dashboard.svg" alt=""><span>Index</span></a>)");
  // `v-pre` tells Vue to leave the content of the span alone, so double braces in a page's name
  // would be shown as text and not evaluated as an expression.
  size_t users = Pos(html, R"(<a class="nav-link" href="/page/users"><img src="/front/dist/images/page.svg" alt=""><span v-pre>&lt;Users&gt;</span></a>)");
  size_t orders = Pos(html, R"(<a class="nav-link active" href="/page/orders"><img src="/front/dist/images/page.svg" alt=""><span v-pre>Orders &amp; more</span></a>)");
  EXPECT_LT(index, users);
  EXPECT_LT(users, orders);
  // A zero byte would show that a text was copied with a wrong length.
  EXPECT_EQ(std::count(html.begin(), html.end(), '\0'), 0);
}

TEST_F(PageTemplates, TheDashboardHasTheMenuWithNoActivePage) {
  // The data has the single field `Menu`. Reading any other field of a `Record` is an error, so
  // this also checks that the templates used for the dashboard need nothing else.
  std::string html = Render({"index.html", "layout.html", "pages_menu.html"}, Value(Record{{"Menu", Menu(false)}}));
  ASSERT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u) << html.substr(0, 300);
  EXPECT_NE(html.find("<title>Index</title>"), std::string::npos);
  EXPECT_NE(html.find("<div class=\"container_page\">index</div>"), std::string::npos);
  EXPECT_NE(html.find(R"(<a class="nav-link" href="/page/users">)"), std::string::npos);
  EXPECT_NE(html.find(R"(<a class="nav-link" href="/page/orders">)"), std::string::npos);
  EXPECT_EQ(html.find("nav-link active"), std::string::npos);
  // The token belongs to the data of a content page and isn't given here, so its script must not
  // be written at all, not even with an empty value.
  EXPECT_EQ(html.find("csrfToken"), std::string::npos);
  EXPECT_NE(html.find(kMountScript), std::string::npos);
}

TEST_F(PageTemplates, TheErrorPageSaysOnlyThatSomethingWentWrong) {
  // Runs with null as its data, since an error page can't count on menu or page data being
  // available. A template that looked into the menu would end in an error text and fail the first
  // check.
  std::string html = Render({"error.html", "layout.html", "pages_menu.html"}, Value());
  ASSERT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u) << html.substr(0, 300);
  EXPECT_NE(html.find("<title>Error</title>"), std::string::npos);
  EXPECT_NE(html.find("<h1>something went wrong, please check logs</h1>"), std::string::npos);
  // The menu file is part of the set, so this shows that the page doesn't call it, not that it
  // couldn't be found.
  EXPECT_EQ(html.find("pages-menu"), std::string::npos);
  // The same number of assets as in the full list for a content page above; when that list
  // changes, this number has to follow.
  EXPECT_EQ(Assets(html).size(), 18u);
}

// Checks only that these names are present, written without a directory. Further files in the tree
// don't make it fail.
TEST_F(PageTemplates, ThePageTreeHoldsTheTemplateFiles) {
  std::vector<std::string> paths;
  for (const EmbeddedFile& f : ViewsPages()) paths.emplace_back(f.path);
  for (const char* name : {"error.html", "index.html", "index_page.html", "layout.html", "pages_menu.html",
                           "pages_topbar.html"}) {
    EXPECT_NE(std::find(paths.begin(), paths.end(), name), paths.end()) << name;
  }
}

}  // namespace
}  // namespace quillmar::tmpl
