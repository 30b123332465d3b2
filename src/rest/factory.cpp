#include "rest/factory.h"

#include "rest/runner.h"
#include "rest/runner_proxy.h"

namespace quillmar::rest {

void Factory(interfaces::QueryRunnerInterfaceSetter& runner_registry,
             std::shared_ptr<const interfaces::ConnectionListSingleInterface> connection_list,
             std::shared_ptr<const BodyBuilder> body_builder, std::shared_ptr<interfaces::DebugLoggerInterface> debugger,
             int64_t max_response_size, const Context& app_ctx,
             std::shared_ptr<const interfaces::CredentialsFinderInterface> credentials) {
  runnerParts parts;
  parts.connections =
      std::make_shared<connectionCached>(std::make_shared<connectionFactory>(std::move(connection_list), app_ctx, std::move(credentials)));
  parts.request_builder = std::make_shared<const requestBuilder>(std::move(body_builder));
  parts.debugger = std::move(debugger);
  parts.max_response_size = max_response_size;
  runner_registry.AddQueryRunner("rest", std::make_shared<runner>(parts));
  runner_registry.AddQueryRunner("rest-proxy", std::make_shared<runnerProxy>(parts));
}

}  // namespace quillmar::rest
