#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "interfaces/html_responder.h"
#include "interfaces/template.h"

namespace quillmar::middleware {

using interfaces::HtmlResponse;

/// The admin panel's page answer and error page over the page template store.
/// Load and execution failures are logged; they never change a status already
/// sent. Stateless apart from its store; shared by every request.
class HtmlResponseMiddleware final : public interfaces::HtmlResponderInterface {
 public:
  explicit HtmlResponseMiddleware(std::shared_ptr<const interfaces::TemplateStorageInterface> templates)
      : TemplateControllerRenderer(std::move(templates)) {}

  void Response(interfaces::HttpResponseWriterInterface& writer, const HtmlResponse& response) const override;
  void ResponseError(interfaces::HttpResponseWriterInterface& writer, const Error& err) const override;

  std::string ErrorTemplate = "error.html";
  std::shared_ptr<const interfaces::TemplateStorageInterface> TemplateControllerRenderer;
  std::vector<std::string> OtherTemplates = {"layout.html", "pages_menu.html"};
};

}  // namespace quillmar::middleware
