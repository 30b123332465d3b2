#pragma once
// The one wrapper around rabbitmq-c. Nothing else sees its headers. An
// amqpConnection is not thread-safe: only the thread that owns its Client
// calls it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/value.h"

namespace quillmar::rabbit::impl {

/// Bodies above this size are drained and rejected instead of kept.
inline constexpr uint64_t kMaxBodyBytes = 16ull << 20;
/// Nested header tables and arrays deeper than this decode as null.
inline constexpr int kMaxHeaderDepth = 8;

struct amqpDelivery {
  uint16_t channel = 0;
  uint64_t delivery_tag = 0;
  std::string message_id;
  Map headers;
  std::string body;
  /// The body was larger than kMaxBodyBytes and was dropped.
  bool oversized = false;
};

struct amqpEvent {
  enum class Kind {
    None,               // nothing buffered or readable now
    Ack,                // publisher confirmation
    Nack,               // negative publisher confirmation
    Delivery,           // a whole consumed message
    ChannelClosed,      // the broker closed one channel (close-ok already sent)
    ConsumerCancelled,  // the broker cancelled a subscription (queue deleted)
    ConnectionLost,     // the connection is unusable; `reason` says why
  };
  Kind kind = Kind::None;
  uint16_t channel = 0;
  uint64_t delivery_tag = 0;
  bool multiple = false;
  int reply_code = 0;
  std::string reason;
  amqpDelivery delivery;
};

/// A failed broker call: `channel_closed` when the broker closed only that
/// channel, `connection_lost` when the whole connection is gone.
struct amqpCallError {
  Error err;
  bool channel_closed = false;
  bool connection_lost = false;
  explicit operator bool() const { return static_cast<bool>(err); }
};

struct amqpDialOptions {
  std::chrono::milliseconds timeout{10000};
  int heartbeat_seconds = 10;
};

class amqpConnection {
 public:
  /// Dials and logs in. Errors name host and port, never the credentials.
  static Result<std::unique_ptr<amqpConnection>> Dial(const std::string& uri, const amqpDialOptions& options);
  ~amqpConnection();
  amqpConnection(const amqpConnection&) = delete;
  amqpConnection& operator=(const amqpConnection&) = delete;

  int Socket() const;
  /// Until EndBatch, what is sent is held back and goes out in full segments
  /// rather than one per message. Calls that wait for a reply end the batch
  /// first, so that their request is not held.
  void BeginBatch();
  void EndBatch();

  amqpCallError OpenChannel(uint16_t channel);
  amqpCallError ConfirmSelect(uint16_t channel);
  amqpCallError Qos(uint16_t channel, uint16_t prefetch);
  amqpCallError Consume(uint16_t channel, const std::string& queue, const std::string& consumer_tag);
  /// Ends a subscription; deliveries already sent stay to be settled.
  amqpCallError Cancel(uint16_t channel, const std::string& consumer_tag);
  /// Closes one channel; the broker requeues what it had delivered unsettled.
  amqpCallError CloseChannel(uint16_t channel);
  /// Content type application/json, the headers as byte arrays, nothing else.
  amqpCallError Publish(uint16_t channel, const std::string& exchange, const std::string& routing_key,
                        const std::string& body, const std::vector<std::pair<std::string, std::string>>& headers);
  /// Declares a queue (passive: only looks it up) and returns its count of
  /// ready messages. Arguments take integers and texts.
  Result<uint32_t> DeclareQueue(uint16_t channel, const std::string& name, bool passive, const Map& arguments,
                                bool durable = false);
  /// The consumers subscribed to an existing queue.
  Result<uint32_t> CountConsumers(uint16_t channel, const std::string& name);
  amqpCallError DeleteQueue(uint16_t channel, const std::string& name);
  amqpCallError Ack(uint16_t channel, uint64_t delivery_tag);
  amqpCallError Nack(uint16_t channel, uint64_t delivery_tag, bool requeue);

  /// The next event from what is buffered or readable without waiting.
  amqpEvent Next();
  /// Frames already read from the socket but not yet returned by Next.
  bool HasBuffered() const;
  /// Lets the library free what earlier frames used.
  void ReleaseBuffers();
  /// Says goodbye to the broker (bounded by the call timeout).
  void Close();

  struct State;

 private:
  explicit amqpConnection(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quillmar::rabbit::impl
