/*
 * Builds one connection factory with one cache over it and hands that cache to both publisher and
 * consumer, so they share the clients of a connection id.
 */
#include "rabbit/factory.h"

#include "rabbit/connection_factory_prod.h"
#include "rabbit/consumer.h"
#include "rabbit/runner_rabbit_publish.h"

namespace quillmar::rabbit {

std::shared_ptr<interfaces::ShutdownInterface> Factory(
    interfaces::QueryRunnerInterfaceSetter& runner_registry,
    std::shared_ptr<const interfaces::ConnectionListSingleInterface> connection_list,
    std::shared_ptr<const BodyBuilder> body_builder, const Context& app_ctx,
    interfaces::QueueConsumerListInterface& consumers) {
  auto factory = std::make_shared<connectionFactoryProd>(std::move(connection_list), app_ctx);
  auto cache = std::make_shared<ConnectionCache>(factory);
  runner_registry.AddQueryRunner("rabbit-publish", std::make_shared<runnerRabbitPublish>(cache, std::move(body_builder)));
  consumers.AddConsumer(std::make_shared<rabbitMqConsumer>(cache));
  // The factory is returned rather than the cache because it holds the list of clients to stop.
  return factory;
}

}  // namespace quillmar::rabbit
