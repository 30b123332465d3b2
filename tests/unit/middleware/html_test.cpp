// The admin panel's page answer and error page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/response_recorder.h"
#include "middleware/html.h"
#include "middleware/http_error.h"
#include "tmpl/embedded_views.h"
#include "tmpl/template_html_storage_filesystem.h"
#include "unit/app/debug_log_capture.h"

namespace quillmar::middleware {
namespace {

using http::ResponseRecorder;
using Lines = std::vector<std::string>;

// None of these files is named layout.html, which the last test of the file depends on.
// broken.html parses but fails when it runs: with an empty map as data, .Missing is null and
// .Field cannot be read from it.
const EmbeddedFile kFiles[] = {
    {"broken.html", "{{.Missing.Field}}"},
    {"page.html", "<p>{{.Name}}</p>{{template \"part.html\" .}}"},
    {"part.html", "<i>part</i>"},
};

HtmlResponseMiddleware Responder(EmbeddedTree tree) {
  return HtmlResponseMiddleware(std::make_shared<tmpl::TemplateHtmlStorageFilesystem>(tree));
}

TEST(HtmlResponse, WritesStatusHeadersAndTheFirstTemplate) {
  HtmlResponseMiddleware html = Responder(kFiles);
  ResponseRecorder rec;
  HtmlResponse page;
  page.StatusCode = 201;
  page.Data = Value(Map{{"Name", Value("<x>")}});
  // The first name is the template that is rendered. part.html is listed so that the include
  // inside page.html can be resolved; were it rendered in its own right too, the body would hold
  // the part twice.
  page.Template = {"page.html", "part.html"};
  html.Response(rec, page);
  EXPECT_EQ(rec.Code(), 201);
  EXPECT_EQ(rec.SentHeader().Get("Content-Type"), "text/html");
  EXPECT_EQ(rec.Body(), "<p>&lt;x&gt;</p><i>part</i>");

  // Headers of the answer replace the default type.
  ResponseRecorder custom;
  // Names are given in lower case and looked up below in canonical case, so the match must not
  // depend on case.
  page.Headers = {{"x-frame-options", "DENY"}, {"content-type", "text/html; charset=utf-8"}};
  html.Response(custom, page);
  EXPECT_EQ(custom.SentHeader().Get("X-Frame-Options"), "DENY");
  EXPECT_EQ(custom.SentHeader().Get("Content-Type"), "text/html; charset=utf-8");
}

TEST(HtmlResponse, FailuresAreLoggedAndKeepTheStatus) {
  HtmlResponseMiddleware html = Responder(kFiles);
  struct Case {
    const char* name;
    std::vector<std::string> templates;
    std::string logged;
  };
  for (const Case& c : {
           Case{"no template", {}, "no template was provided"},
           Case{"no match", {"nothing*.html"}, "template pattern `nothing*.html` matches no file"},
           Case{"execution", {"broken.html"}, "template `broken.html` line 1: cannot read the field `Field` of a null"},
       }) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    ResponseRecorder rec;
    HtmlResponse page;
    page.Data = Value(Map{});
    page.Template = c.templates;
    html.Response(rec, page);
    // StatusCode was never set on the page, so 200 is the default answer. A template failure is
    // reported through the log alone, and no part of the page reaches the body.
    EXPECT_EQ(rec.Code(), 200);
    EXPECT_EQ(rec.Body(), "");
    EXPECT_EQ(log.Lines(), Lines{c.logged});
  }
}

TEST(HtmlResponse, ErrorPageTakesTheErrorsOwnStatusAndHidesItsText) {
  HtmlResponseMiddleware html(std::make_shared<tmpl::TemplateHtmlStorageFilesystem>(ViewsPages()));
  struct Case {
    const char* name;
    Error err;
    int status;
  };
  // Each error text in the cases contains the word secret, so a single search of the body shows
  // whether any of them leaked. The full text must still appear in the log.
  Error not_found = NewHttpError(404, "page <secret> was not found");
  for (const Case& c : {
           Case{"status-aware", not_found, 404},
           Case{"plain", errors::New("db <secret> down"), 500},
           // Only the error itself counts, not what it wraps.
           Case{"wrapping a status-aware one", errors::Wrap("outer <secret>", not_found), 500},
       }) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    ResponseRecorder rec;
    html.ResponseError(rec, c.err);
    EXPECT_EQ(rec.Code(), c.status);
    EXPECT_EQ(rec.SentHeader().Get("Content-Type"), "text/html");
    EXPECT_NE(rec.Body().find("<title>Error</title>"), std::string::npos);
    EXPECT_NE(rec.Body().find("something went wrong, please check logs"), std::string::npos);
    EXPECT_EQ(rec.Body().find("secret"), std::string::npos);
    EXPECT_EQ(log.Lines(), Lines{c.err.Text()});
  }
}

TEST(HtmlResponse, ErrorPageThatCannotLoadLeavesTheStatus) {
  HtmlResponseMiddleware html = Responder(kFiles);
  testing::LogCapture log;
  ResponseRecorder rec;
  html.ResponseError(rec, NewHttpError(403, "no"));
  EXPECT_EQ(rec.Code(), 403);
  EXPECT_EQ(rec.Body(), "");
  // Two lines in this order: first the error being answered, then the reason its page could not be
  // rendered. The 403 is kept although the body stays empty.
  EXPECT_EQ(log.Lines(), (Lines{"no", "template pattern `layout.html` matches no file"}));
}

}  // namespace
}  // namespace quillmar::middleware
