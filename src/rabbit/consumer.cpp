/*
 * Starts a queue's consumer on the first reading channel of a connected instance.
 */
#include "rabbit/consumer.h"

#include <fmt/format.h>

#include <iostream>

namespace quillmar::rabbit {

Error rabbitMqConsumer::Consume(const Context& ctx, const interfaces::ConnectionInterface& connection,
                                const interfaces::QueuePtr& queue, std::shared_ptr<interfaces::MessageQueue> messages) {
  std::cout << "Consuming messages\n" << std::flush;
  // The instance is chosen by the connection id the queue names; `connection` serves the error
  // text below and nothing else here.
  auto instance = connection_list_->GetConnection(ctx, queue->GetConnectionId());
  if (!instance.ok()) return instance.error();
  const auto& reading = (*instance)->GetReadingChannels();
  if (reading.empty()) return errors::New(fmt::format("no channels opened {}", connection.GetId()));
  return reading.front()->Consume(ctx, queue, std::move(messages));
}

}  // namespace quillmar::rabbit
