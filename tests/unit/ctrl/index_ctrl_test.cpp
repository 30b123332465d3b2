// The admin panel's root: the static index.html, or an empty 404.
#include "ctrl/index_ctrl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "http/response_recorder.h"
#include "middleware/html.h"
#include "tmpl/embedded_views.h"
#include "tmpl/template_html_storage_filesystem.h"

namespace quillmar::ctrl {
namespace {

// index.html as a static directory would hold it: present or not, readable or not.
class fakeIndexFile final : public interfaces::StaticHttpFileInterface {
 public:
  fakeIndexFile(bool present, Error send_error) : present_(present), send_error_(std::move(send_error)) {}
  bool HasStaticFile(const Context&) const override { return present_; }
  Error ServeStaticFile(interfaces::HttpResponseWriterInterface& writer,
                        const interfaces::HttpServerRequestInterface&) const override {
    // Fails before anything is written, which leaves the controller free to choose the status and
    // send the error page.
    if (send_error_) return send_error_;
    return writer.Write("<p>home</p>");
  }

 private:
  bool present_;
  Error send_error_;
};

// Sends one request to a new controller and returns the recorder by value, so the three cases
// share no state. The responder renders from the embedded views, so the failure case goes through
// the application's own error template.
http::ResponseRecorder Root(bool present, Error send_error = {}) {
  auto responder = std::make_shared<middleware::HtmlResponseMiddleware>(
      std::make_shared<tmpl::TemplateHtmlStorageFilesystem>(ViewsPages()));
  // The root needs nothing but the file and the error page.
  IndexCtrl ctrl(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                 std::make_shared<fakeIndexFile>(present, std::move(send_error)), nullptr, nullptr, responder, nullptr);
  http::ResponseRecorder recorder;
  interfaces::HttpServerRequestData request;
  ctrl.Index(recorder, request);
  return recorder;
}

TEST(IndexCtrlRoot, ServesIndexHtmlOrAnEmpty404OrTheErrorPage) {
  http::ResponseRecorder served = Root(true);
  EXPECT_EQ(served.Code(), 200);
  EXPECT_EQ(served.Body(), "<p>home</p>");

  http::ResponseRecorder missing = Root(false);
  // With no index.html the answer is a bare 404; the error page is kept for a file that exists but
  // cannot be sent.
  EXPECT_EQ(missing.Code(), 404);
  EXPECT_EQ(missing.Body(), "");

  http::ResponseRecorder failed = Root(true, errors::New("disk gone"));
  EXPECT_EQ(failed.Code(), 500);
  // Searches for the message because the page wraps it in HTML, and prints the whole body when it
  // is not found.
  EXPECT_NE(failed.Body().find("something went wrong, please check logs"), std::string::npos) << failed.Body();
}

}  // namespace
}  // namespace quillmar::ctrl
