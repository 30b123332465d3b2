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

/// How one publish attempt ended: confirmed, refused by a nack, not confirmed
/// in time, never sent, lost with a channel the broker closed, or refused with
/// that closing.
struct publishWaiter {
  enum class Outcome { Pending, Acked, Nacked, TimedOut, NotSent, Lost, Rejected };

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
  /// Set by Subscribe.
  uint64_t id = 0;
};

/// One AMQP connection with its reconnect loop and a fixed set of channels
/// (numbered from 1) that are reopened on every connect. One thread owns the
/// connection and sends every frame; other threads and coroutines hand it
/// work through a queue and wait for the answer. The owner takes the queue in
/// batches and is woken only when it is about to sleep; the answers of one
/// batch (confirmations above all) are handed back together, one wake per
/// waiting loop. Thread-safe; Stop joins the thread.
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
  /// matched to this message's delivery tag, or as timed out when none came
  /// within `confirm_timeout` of sending.
  std::shared_ptr<publishWaiter> Publish(uint16_t channel, std::shared_ptr<const PushMessage> message,
                                         std::chrono::milliseconds confirm_timeout);
  /// Subscribes `channel` (prefetch 1, manual acknowledgement), again after
  /// every reopening, until Unsubscribe, CloseChannel, another Subscribe on
  /// the channel or the client's stop. Returns the subscription's id.
  uint64_t Subscribe(uint16_t channel, clientSubscription subscription);
  /// Ends subscription `id` of `channel` at the broker, unless another has
  /// replaced it; returns at once. What was delivered stays to be settled.
  void Unsubscribe(uint16_t channel, uint64_t id);
  /// Closes `channel` for good: its subscription ends, its publishes waiting
  /// for a confirmation fail, and it is not reopened. Blocks until done.
  Error CloseChannel(uint16_t channel);
  bool IsChannelClosed(uint16_t channel) const;
  /// Acknowledges or rejects one delivery; blocks until sent.
  Error Settle(uint16_t channel, uint64_t generation, uint64_t delivery_tag, bool ack, bool requeue);
  /// Whether a delivery of that generation can still be settled.
  bool ChannelOpen(uint16_t channel, uint64_t generation) const;

 private:
  using Command = std::function<void(impl::amqpConnection*)>;
  using Clock = std::chrono::steady_clock;

  struct pendingPublish {
    std::shared_ptr<publishWaiter> waiter;
    Clock::time_point deadline;
  };

  // Owned by the owner thread alone.
  struct slotState {
    uint64_t next_tag = 1;
    // By delivery tag, so by the time of sending.
    std::map<uint64_t, pendingPublish> pending;
    bool closed = false;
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
  void EndSubscription(impl::amqpConnection* conn, uint16_t channel);
  void Resolve(uint16_t channel, uint64_t tag, bool multiple, publishWaiter::Outcome outcome);
  /// Times out the confirmations past their deadline; the next deadline left.
  std::optional<Clock::time_point> ExpireConfirms(Clock::time_point now);
  void FailAll(const Error& err);
  /// Records an answer; Flush hands the recorded ones back together.
  void Finish(const std::shared_ptr<publishWaiter>& w, publishWaiter::Outcome outcome, Error err = {});
  void Flush();
  void Enqueue(Command command);
  void RunCommands(impl::amqpConnection* conn);
  void Wake();
  /// Sleeps on `socket` (none: -1) and the wake-up until `timeout`, unless
  /// commands are waiting; callers that enqueue meanwhile wake it.
  void WaitForWork(int socket, std::chrono::milliseconds timeout);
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
  std::atomic<uint64_t> last_subscription_{0};
  fiber::Event first_connect_;
  // Per channel (index = number - 1): open flag and generation, read by any thread.
  std::vector<std::atomic<bool>> open_;
  std::vector<std::atomic<uint64_t>> generation_;
  std::vector<std::atomic<bool>> closed_;

  std::vector<slotState> slots_;
  std::vector<std::shared_ptr<publishWaiter>> finished_;
  std::deque<std::pair<uint16_t, std::shared_ptr<clientDelivery>>> undelivered_;
  bool lost_ = false;

  std::mutex mu_;
  std::vector<Command> commands_;
  // The owner is about to sleep or sleeping: the next command must wake it.
  bool owner_waiting_ = false;
  bool stopped_ = false;
  // Once the owner has ended, commands run on their callers, one at a time.
  std::mutex after_stop_mu_;
  int wake_fd_ = -1;
  std::thread owner_;
  std::once_flag stop_once_;
};

}  // namespace quillmar::rabbit
