#pragma once

#include <string>

#include "common/error.h"
#include "rest/http_client.h"

namespace quillmar::rest {

/// The fixed text a caller gets for any outbound HTTP failure.
inline constexpr std::string_view kRestClientErrorText = "an error had occurred - rest client";

/// Writes the detail of `err` to the process log and returns the fixed error,
/// which carries no detail.
Error ParseRestClientError(const Error& err);

/// Formats the debug texts of both runners. Stateless.
class restHelper {
 public:
  /// "request <method> <url> \n<name: value lines> \n body: <body>". Values of
  /// headers that carry credentials are shown as "[redacted]".
  std::string RequestText(const HttpClientRequest& request) const;
  /// "response status: <code> \nbody: <body>".
  std::string ResponseText(int status, std::string_view body) const;
};

}  // namespace quillmar::rest
