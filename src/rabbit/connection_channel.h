#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "common/context.h"
#include "common/error.h"
#include "interfaces/queue.h"
#include "rabbit/connection_client.h"

namespace quillmar::rabbit {

struct PushResponse {
  bool Ok = false;
};

/// Publishes with publisher confirms. Blocks (suspending a request coroutine)
/// until the broker confirmed the message, the retries ran out or `ctx`
/// ended. Thread-safe.
class ConnectionChannelPusherInterface {
 public:
  virtual ~ConnectionChannelPusherInterface() = default;
  virtual Result<PushResponse> Push(const Context& ctx, const PushMessage& message) = 0;
};

/// Starts consuming a queue definition into `messages` and returns at once.
class ConnectionChannelConsumerInterface {
 public:
  virtual ~ConnectionChannelConsumerInterface() = default;
  virtual Error Consume(const interfaces::QueuePtr& queue, std::shared_ptr<interfaces::MessageQueue> messages) = 0;
};

/// One logical channel of a client: it keeps its number across reconnects
/// while the AMQP channel under it is replaced. Its role (publisher or
/// consumer) is fixed by its first use.
class ConnectionChannel final : public ConnectionChannelPusherInterface, public ConnectionChannelConsumerInterface {
 public:
  ConnectionChannel(std::shared_ptr<Client> client, uint16_t number) : client_(std::move(client)), number_(number) {}

  Result<PushResponse> Push(const Context& ctx, const PushMessage& message) override;
  Error Consume(const interfaces::QueuePtr& queue, std::shared_ptr<interfaces::MessageQueue> messages) override;

  uint16_t Number() const { return number_; }

  std::chrono::milliseconds resend_delay{1000};
  int retry_limit = 20;

 private:
  enum Role : int { Fresh, Publisher, Consumer };
  bool TakeRole(Role role);
  Result<PushResponse> PushWithRetries(const Context& ctx, const PushMessage& message);

  const std::shared_ptr<Client> client_;
  const uint16_t number_;
  std::atomic<int> role_{Fresh};
};

/// The family's one fixed text for broker failures; the detail goes to the log.
Error ParseRabbitError(const Error& err);

}  // namespace quillmar::rabbit
