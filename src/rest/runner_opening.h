#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "interfaces/app_modules.h"
#include "interfaces/request_param_interface.h"
#include "rest/connection.h"
#include "rest/query_definition.h"
#include "rest/request_builder.h"
#include "rest/rest_client_error.h"

namespace quillmar::rest {

/// What both runners hold; shared by them, built once by the Factory.
struct runnerParts {
  std::shared_ptr<RestClientConnectionFactoryInterface> connections;
  std::shared_ptr<const RestClientRequestBuilderInterface> request_builder;
  std::shared_ptr<interfaces::DebugLoggerInterface> debugger;
  restHelper helper;
  /// 0 or below: no limit of the runners' own (the in-memory body keeps its bound).
  int64_t max_response_size = 0;
};

/// The query as a REST record, or "invalid query type, should be rest, is: `<id>`".
Result<const RestClientRequestDefinition*> AsRestQuery(const interfaces::QueryPtr& query);

/// The steps both runners share: the connection ("rest connection err `...`"),
/// the request (build errors unchanged), its debug text, and the exchange up
/// to the final response headers (failures through the rest-client error rule).
Result<std::unique_ptr<HttpClientResponse>> SendQueryRequest(const Context& ctx, const RestClientRequestDefinition& query,
                                                             const interfaces::QueryContextDataInterface& params,
                                                             const runnerParts& parts);

}  // namespace quillmar::rest
