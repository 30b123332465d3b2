/*
 * Carries a REST run from a generic query to the final response headers: the query is narrowed to
 * its REST record, then a connection is looked up, the request built from its config and sent,
 * with a return at the first failure.
 */
#include "rest/runner_opening.h"

#include <fmt/format.h>

namespace quillmar::rest {

Result<const RestClientRequestDefinition*> AsRestQuery(const interfaces::QueryPtr& query) {
  const auto* typed = dynamic_cast<const RestClientRequestDefinition*>(query.get());
  // A null query ends here as well, because the cast of a null pointer gives null; the message
  // then carries an empty id.
  if (typed == nullptr) {
    return errors::New(fmt::format("invalid query type, should be rest, is: `{}`", query ? query->GetId() : ""));
  }
  // The pointer is borrowed from `query`, which must outlive its use.
  return typed;
}

Result<std::unique_ptr<HttpClientResponse>> SendQueryRequest(const Context& ctx, const RestClientRequestDefinition& query,
                                                             const interfaces::QueryContextDataInterface& params,
                                                             const runnerParts& parts) {
  Result<RestConnectionPtr> connection = parts.connections->GetConnection(ctx, query.GetConnectionId());
  if (!connection.ok()) {
    return errors::Wrap(fmt::format("rest connection err `{}`", connection.error().Text()), connection.error());
  }
  Result<HttpClientRequest> request = parts.request_builder->Build(ctx, (*connection)->GetConfig(), query, params);
  if (!request.ok()) return request.error();
  if (parts.debugger) parts.debugger->DebugFunc([&] { return parts.helper.RequestText(*request); });
  Result<std::unique_ptr<HttpClientResponse>> response = (*connection)->GetHttpClient()->Do(ctx, *request);
  if (!response.ok()) return ParseRestClientError(response.error());
  return response;
}

}  // namespace quillmar::rest
