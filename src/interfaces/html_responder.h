#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/value.h"
#include "interfaces/http_server.h"

namespace quillmar::interfaces {

/// One admin panel page to answer with.
struct HtmlResponse {
  int StatusCode = 200;
  /// The data the first template runs over.
  Value Data;
  /// Template file patterns loaded together; the first one is executed.
  std::vector<std::string> Template;
  /// Header fields to set; when empty the page is sent as "text/html".
  std::map<std::string, std::string> Headers;
};

/// Writes admin panel pages. Shared by every request; failures after the
/// status has gone out are logged, never answered a second time.
class HtmlResponderInterface {
 public:
  virtual ~HtmlResponderInterface() = default;
  virtual void Response(HttpResponseWriterInterface& writer, const HtmlResponse& response) const = 0;
  /// The error page: the error's own status when it is status-aware, else
  /// 500. The error text is logged, never shown.
  virtual void ResponseError(HttpResponseWriterInterface& writer, const Error& err) const = 0;
};

}  // namespace quillmar::interfaces
