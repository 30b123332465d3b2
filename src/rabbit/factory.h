#pragma once

#include <memory>

#include "common/context.h"
#include "interfaces/app_modules.h"
#include "interfaces/connection.h"
#include "interfaces/queue.h"
#include "interfaces/request_param_interface.h"
#include "request/body_builder.h"

namespace quillmar::rabbit {

/// Builds the RabbitMQ family once at start-up: registers "rabbit-publish"
/// through `runner_registry`, adds the RabbitMQ consumer to `consumers`, and
/// returns the connection factory, which the shutdown handler stops.
std::shared_ptr<interfaces::ShutdownInterface> Factory(
    interfaces::QueryRunnerInterfaceSetter& runner_registry,
    std::shared_ptr<const interfaces::ConnectionListSingleInterface> connection_list,
    std::shared_ptr<const BodyBuilder> body_builder, const Context& app_ctx,
    interfaces::QueueConsumerListInterface& consumers);

}  // namespace quillmar::rabbit
