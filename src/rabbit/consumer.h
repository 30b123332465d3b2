#pragma once

#include <memory>

#include "interfaces/queue.h"
#include "rabbit/connection_factory_prod.h"

namespace quillmar::rabbit {

/// Consumes queue definitions over rabbit connections: only the first
/// connection's reading channel consumes.
class rabbitMqConsumer final : public interfaces::QueueConsumerInterface {
 public:
  explicit rabbitMqConsumer(std::shared_ptr<ConnectionManagerInterface> connection_list)
      : connection_list_(std::move(connection_list)) {}

  bool IsOk(const interfaces::ConnectionInterface&, const interfaces::QueueInterface&) const override { return true; }
  /// Waits until the connection has connected once (or `ctx` ends).
  Error Consume(const Context& ctx, const interfaces::ConnectionInterface& connection,
                const interfaces::QueuePtr& queue, std::shared_ptr<interfaces::MessageQueue> messages) override;

 private:
  const std::shared_ptr<ConnectionManagerInterface> connection_list_;
};

}  // namespace quillmar::rabbit
