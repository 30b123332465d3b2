#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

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

/// Starts consuming a queue definition into `messages` and returns at once;
/// the subscription lasts, across reconnects, until `ctx` ends. Thread-safe.
class ConnectionChannelConsumerInterface {
 public:
  virtual ~ConnectionChannelConsumerInterface() = default;
  virtual Error Consume(const Context& ctx, const interfaces::QueuePtr& queue,
                        std::shared_ptr<interfaces::MessageQueue> messages) = 0;
};

/// A logical channel in full: it publishes or consumes, and can be closed for
/// good (its subscription cancelled, its AMQP channel closed, never reopened).
/// CloseChannel blocks until the broker has answered. Thread-safe.
class ConnectionChannelInterface : public ConnectionChannelPusherInterface, public ConnectionChannelConsumerInterface {
 public:
  virtual Error CloseChannel() = 0;
};

/// One logical channel of a client: it keeps its number across reconnects
/// while the AMQP channel under it is replaced. Its role (publisher or
/// consumer) is fixed by its first use.
class ConnectionChannel final : public ConnectionChannelInterface {
 public:
  ConnectionChannel(std::shared_ptr<Client> client, uint16_t number) : client_(std::move(client)), number_(number) {}

  Result<PushResponse> Push(const Context& ctx, const PushMessage& message) override;
  Error Consume(const Context& ctx, const interfaces::QueuePtr& queue,
                std::shared_ptr<interfaces::MessageQueue> messages) override;
  Error CloseChannel() override;

  /// The channel's position on its connection, counted from 1.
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
  std::mutex consume_mu_;
  // Ends the subscription when the consume context ends.
  Context::Registration consume_watch_;
};

/// The family's one fixed text for broker failures; the detail goes to the log.
Error ParseRabbitError(const Error& err);

}  // namespace quillmar::rabbit
