#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "common/value.h"
#include "interfaces/connection.h"

namespace quillmar::interfaces {

/// A queue definition: binds a broker queue to the query run for each message.
/// Immutable once its reader hands it out.
class QueueInterface {
 public:
  virtual ~QueueInterface() = default;
  virtual const std::string& GetQueueId() const = 0;
  virtual const std::string& GetConnectionId() const = 0;
  virtual const std::string& GetQuery() const = 0;
  /// Whether a message whose run failed goes back into the queue.
  virtual bool GetRequeue() const = 0;
};
using QueuePtr = std::shared_ptr<const QueueInterface>;

/// Offered by definitions of a broker queue: the name to subscribe to.
class BrokerQueueInterface {
 public:
  virtual ~BrokerQueueInterface() = default;
  virtual const std::string& GetQueueName() const = 0;
};

/// One consumed message. Ack and Nack block until the broker connection's
/// owner has sent them; safe from any thread.
class QueueConsumerMessageInterface {
 public:
  virtual ~QueueConsumerMessageInterface() = default;
  virtual std::string GetMessageId() const = 0;
  /// False once the channel it arrived on is gone: it can no longer be settled.
  virtual bool IsOk() const = 0;
  virtual const std::string& GetData() const = 0;
  virtual Map GetHeaders() const = 0;
  virtual Error Ack() = 0;
  virtual Error Nack(const Error& reason) = 0;
};
using QueueMessagePtr = std::shared_ptr<QueueConsumerMessageInterface>;

/// A bounded hand-over of messages between a producer that must never block
/// (the broker connection's owner) and one consumer. Thread-safe.
class MessageQueue {
 public:
  explicit MessageQueue(size_t capacity) : capacity_(capacity) {}

  /// False when full.
  bool TryPush(QueueMessagePtr message) {
    {
      std::lock_guard lock(mu_);
      if (items_.size() >= capacity_) return false;
      items_.push_back(std::move(message));
    }
    cv_.notify_one();
    return true;
  }

  /// The next message, or null once either context has ended.
  QueueMessagePtr Pop(const Context& a, const Context& b) {
    auto wake = [this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    };
    Context::Registration ra = a.OnDone(wake);
    Context::Registration rb = b.OnDone(wake);
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return a.Done() || b.Done() || !items_.empty(); });
    if (a.Done() || b.Done()) return nullptr;
    QueueMessagePtr m = std::move(items_.front());
    items_.pop_front();
    return m;
  }

 private:
  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<QueueMessagePtr> items_;
};

/// A consumer implementation for some kind of connection.
class QueueConsumerInterface {
 public:
  virtual ~QueueConsumerInterface() = default;
  virtual bool IsOk(const ConnectionInterface& connection, const QueueInterface& queue) const = 0;
  /// Starts putting the queue's messages into `messages` and returns; `ctx` ends the consumption.
  virtual Error Consume(const Context& ctx, const ConnectionInterface& connection, const QueuePtr& queue,
                        std::shared_ptr<MessageQueue> messages) = 0;
};

/// The registered consumer implementations. Added to at start-up only.
class QueueConsumerListInterface {
 public:
  virtual ~QueueConsumerListInterface() = default;
  virtual void AddConsumer(std::shared_ptr<QueueConsumerInterface> consumer) = 0;
  /// The first implementation that takes this connection and queue, or null.
  virtual std::shared_ptr<QueueConsumerInterface> GetConsumer(const ConnectionInterface& connection,
                                                              const QueueInterface& queue) const = 0;
};

}  // namespace quillmar::interfaces
