#pragma once

#include <cstdint>
#include <memory>

#include "common/context.h"
#include "interfaces/app_modules.h"
#include "interfaces/connection.h"
#include "interfaces/credentials.h"
#include "interfaces/request_param_interface.h"
#include "request/body_builder.h"

namespace quillmar::rest {

/// Builds the outbound HTTP family once at start-up: one connection cache over
/// the registry, one request builder, and the "rest" and "rest-proxy" runners
/// sharing them, registered through `runner_registry` (the outermost link of
/// the runner chain). `max_response_size` 0 or below: no limit of its own.
/// `credentials` authorises the connections whose provider is "google"; null:
/// such connections cannot be built.
void Factory(interfaces::QueryRunnerInterfaceSetter& runner_registry,
             std::shared_ptr<const interfaces::ConnectionListSingleInterface> connection_list,
             std::shared_ptr<const BodyBuilder> body_builder, std::shared_ptr<interfaces::DebugLoggerInterface> debugger,
             int64_t max_response_size, const Context& app_ctx,
             std::shared_ptr<const interfaces::CredentialsFinderInterface> credentials);

}  // namespace quillmar::rest
