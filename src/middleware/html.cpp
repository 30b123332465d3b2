/*
 * Sends headers and status first, then runs a template set straight into the response. Response
 * answers ordinary pages and ResponseError the error page; both end in Render, which loads the set
 * by its list of names and executes one template of it. With the status already sent by then, a
 * failure in Render can only be logged.
 */
#include "middleware/html.h"

#include "common/log.h"
#include "interfaces/request_param_interface.h"

namespace quillmar::middleware {
namespace {

// Hands template output to the response as it comes, without a copy. It holds only a reference, so
// it must not outlive the writer; Render keeps it on its stack.
class ResponseTemplateWriter final : public interfaces::TemplateWriterInterface {
 public:
  explicit ResponseTemplateWriter(interfaces::HttpResponseWriterInterface& writer) : writer_(writer) {}
  Error Write(std::string_view data) override { return writer_.Write(data); }

 private:
  interfaces::HttpResponseWriterInterface& writer_;
};

void Render(const interfaces::TemplateStorageInterface& store, interfaces::HttpResponseWriterInterface& writer,
            const std::vector<std::string>& names, const std::string& name, const Value& data) {
  Result<interfaces::TemplateStructurePtr> set = store.GetTemplate(names);
  if (!set.ok()) {
    log::Print(set.error().Text());
    return;
  }
  ResponseTemplateWriter out(writer);
  if (Error err = (*set)->ExecuteTemplate(out, name, data)) log::Print(err.Text());
}

}  // namespace

void HtmlResponseMiddleware::Response(interfaces::HttpResponseWriterInterface& writer,
                                      const HtmlResponse& response) const {
  // Given headers replace the default instead of adding to it: a caller that passes even one must
  // include Content-Type itself if it wants one set here.
  if (!response.Headers.empty()) {
    for (const auto& [name, value] : response.Headers) writer.Header().Set(name, value);
  } else {
    writer.Header().Set("Content-Type", "text/html");
  }
  // Sent before the template check, so a response without a template still gets its headers and
  // status, with an empty body.
  writer.WriteHeader(response.StatusCode);
  if (response.Template.empty()) {
    log::Print("no template was provided");
    return;
  }
  // The first name is also the template to execute, so the order of the list matters; front()
  // relies on the empty check above.
  Render(*TemplateControllerRenderer, writer, response.Template, response.Template.front(), response.Data);
}

void HtmlResponseMiddleware::ResponseError(interfaces::HttpResponseWriterInterface& writer, const Error& err) const {
  log::Print(err.Text());
  int status = 500;
  // The cast tests the error object itself; when that object carries no status, 500 stands.
  if (const auto* aware = dynamic_cast<const interfaces::HttpResponseInterface*>(err.get())) {
    status = aware->GetStatusCode();
  }
  // Said outright rather than left to sniffing: the page is always HTML.
  writer.Header().Set("Content-Type", "text/html");
  writer.WriteHeader(status);
  // A copy, because this object is shared by requests and the method is const. The error template
  // comes last here, so Render is given its name explicitly.
  std::vector<std::string> names = OtherTemplates;
  names.push_back(ErrorTemplate);
  // The error page runs over no data: nothing of the error can reach it.
  Render(*TemplateControllerRenderer, writer, names, ErrorTemplate, Value());
}

}  // namespace quillmar::middleware
