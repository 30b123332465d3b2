#pragma once

#include <memory>

#include "common/context.h"
#include "common/error.h"
#include "interfaces/request_param_interface.h"
#include "request/body_builder.h"
#include "rest/connection_config.h"
#include "rest/http_client.h"
#include "rest/query_definition.h"

namespace quillmar::rest {

/// Builds the outgoing request of one run from the connection's settings, the
/// query definition and the run's parameters. Safe from any number of threads.
class RestClientRequestBuilderInterface {
 public:
  virtual ~RestClientRequestBuilderInterface() = default;
  virtual Result<HttpClientRequest> Build(const Context& ctx, const ConnectionRestConfig& connection,
                                          RestClientRequestDefinition query,
                                          const interfaces::QueryContextDataInterface& params) const = 0;
};

/// The address is the connection's host followed by the query's path, with
/// every parameter value percent-escaped where it lands (a value can neither
/// add a path segment nor a query parameter); the query's own `query` entries
/// join those of the path, names sorted and escaped; headers get canonical
/// names; the body is the JSON form of the body template. Nothing else is
/// added. A parameter value that would put a line break into the address, a
/// query value or a header is refused with a 400 error; other template or
/// address failures give the fixed rest-client error.
class requestBuilder final : public RestClientRequestBuilderInterface {
 public:
  explicit requestBuilder(std::shared_ptr<const BodyBuilder> body_builder) : body_builder_(std::move(body_builder)) {}

  Result<HttpClientRequest> Build(const Context& ctx, const ConnectionRestConfig& connection,
                                  RestClientRequestDefinition query,
                                  const interfaces::QueryContextDataInterface& params) const override;

 private:
  std::shared_ptr<const BodyBuilder> body_builder_;
};

/// Go-style query encoding: unreserved bytes as they are, a blank as "+", every other byte as %XX.
std::string QueryEscape(std::string_view text);

/// The address as logs and errors may show it: no user part, query or
/// fragment, which may carry credentials or tokens.
std::string UrlForLog(std::string_view url);

}  // namespace quillmar::rest
