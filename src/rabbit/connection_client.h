#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/fiber.h"
#include "rabbit/impl/amqp_connection.h"

namespace quillmar::rabbit {

/// What a publisher hands to a channel.
struct PushMessage {
  std::string Data;
  /// Sent as byte-array values of the headers table.
  std::vector<std::pair<std::string, std::string>> Headers;
  /// The routing key.
  std::string QueueName;
  std::string Exchange;
};

/// How one publish attempt ended: confirmed, refused by a nack, never sent,
/// lost with a channel the broker closed, or refused with that closing.
struct publishWaiter {
  enum class Outcome { Pending, Acked, Nacked, NotSent, Lost, Rejected };

  void Finish(Outcome o, Error e = {}) {
    outcome = o;
    err = std::move(e);
    done.Notify();
  }

  std::string exchange;
  fiber::Event done;
  // Written by the owner thread before `done` is notified, read after.
  Outcome outcome = Outcome::Pending;
  Error err;
};

/// One consumed message as the owner thread hands it on.
struct clientDelivery {
  impl::amqpDelivery delivery;
  /// The channel's generation when it arrived: a reopened channel cannot settle it.
  uint64_t generation = 0;
};

struct clientSubscription {
  std::string queue;
  std::string consumer_tag;
  /// Called on the owner thread; must not block. False: try again later.
  std::function<bool(const std::shared_ptr<clientDelivery>&)> deliver;
};

/// One AMQP connection with its reconnect loop and a fixed set of channels
/// (numbered from 1) that are reopened on every connect. One thread owns the
/// connection and sends every frame; other threads and coroutines hand it
/// work through a queue and wait for the answer. Thread-safe; Stop joins the
/// thread.
class Client : public std::enable_shared_from_this<Client> {
 public:
  struct Options {
    std::chrono::milliseconds reconnect_delay{2000};
    std::chrono::milliseconds step{1000};
    impl::amqpDialOptions dial;
  };

  Client(std::string uri, Context internal_ctx, uint16_t channels, Options options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void Start();
  /// Ends the reconnect loop, says goodbye to the broker and joins the thread.
  void Stop();

  bool IsConnected() const { return connected_.load(); }
  bool IsClosing() const { return closing_.load(); }
  uint16_t Channels() const { return static_cast<uint16_t>(open_.size()); }

  /// Until the first connect (true), the end of `ctx` or the client's stop (false).
  bool WaitFirstConnect(const Context& ctx);

  /// Publishes once on `channel`; the waiter is finished by the confirmation
  /// matched to this message's delivery tag.
  std::shared_ptr<publishWaiter> Publish(uint16_t channel, std::shared_ptr<const PushMessage> message);
  /// Subscribes `channel` (prefetch 1, manual acknowledgement), again after
  /// every reopening, until the client stops.
  void Subscribe(uint16_t channel, clientSubscription subscription);
  /// Acknowledges or rejects one delivery; blocks until sent.
  Error Settle(uint16_t channel, uint64_t generation, uint64_t delivery_tag, bool ack, bool requeue);
  /// Whether a delivery of that generation can still be settled.
  bool ChannelOpen(uint16_t channel, uint64_t generation) const;

 private:
  using Command = std::function<void(impl::amqpConnection*)>;
  using Clock = std::chrono::steady_clock;

  // Owned by the owner thread alone.
  struct slotState {
    uint64_t next_tag = 1;
    std::map<uint64_t, std::shared_ptr<publishWaiter>> pending;
    std::optional<clientSubscription> subscription;
    bool subscribed = false;
    int subscribe_failures = 0;
    Clock::time_point subscribe_at;
    Clock::time_point reopen_at;
  };

  void Run();
  Result<std::unique_ptr<impl::amqpConnection>> Connect();
  void Serve(impl::amqpConnection& conn);
  void Handle(impl::amqpConnection& conn, impl::amqpEvent& ev);
  void Maintain(impl::amqpConnection& conn);
  bool OpenSlot(impl::amqpConnection& conn, uint16_t channel);
  void ChannelGone(uint16_t channel, int reply_code, const std::string& reason);
  void Resolve(uint16_t channel, uint64_t tag, bool multiple, publishWaiter::Outcome outcome);
  void FailAll(const Error& err);
  void Enqueue(Command command);
  void RunCommands(impl::amqpConnection* conn);
  void Wake();
  void Lost(const Error& err);
  /// Sleeps up to `d`, answering commands as not connected meanwhile.
  void SleepDisconnected(std::chrono::milliseconds d);

  const std::string uri_;
  const Context internal_ctx_;
  const Options options_;
  Context::Registration on_cancel_;

  std::atomic<bool> connected_{false};
  std::atomic<bool> closing_{false};
  std::atomic<bool> ever_connected_{false};
  fiber::Event first_connect_;
  // Per channel (index = number - 1): open flag and generation, read by any thread.
  std::vector<std::atomic<bool>> open_;
  std::vector<std::atomic<uint64_t>> generation_;

  std::vector<slotState> slots_;
  std::deque<std::pair<uint16_t, std::shared_ptr<clientDelivery>>> undelivered_;
  bool lost_ = false;

  std::mutex mu_;
  std::vector<Command> commands_;
  bool stopped_ = false;
  int wake_fd_ = -1;
  std::thread owner_;
  std::once_flag stop_once_;
};

}  // namespace quillmar::rabbit
