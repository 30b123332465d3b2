/*
 * Runs a RabbitMQ connection on one owner thread, which dials, serves and redials it. Other
 * threads hand over work as commands through Enqueue; each round of Serve runs those, handles the
 * frames that have arrived, maintains channels and subscriptions, expires late confirmations and
 * then wakes the publishers whose outcome is known. The slots belong to the owner thread and need
 * no lock, while open_, generation_ and closed_ are atomics that other threads read too. Once Stop
 * has joined the owner, a late command runs on its caller's thread with a null connection.
 */
#include "rabbit/connection_client.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "common/log.h"

namespace quillmar::rabbit {

namespace {

using namespace std::chrono_literals;
using Outcome = publishWaiter::Outcome;

constexpr auto kMaxSubscribeBackoff = 10s;

Error NotConnected() { return errors::New("disconnected from rabbitmq, trying to reconnect"); }

}  // namespace

Client::Client(std::string uri, Context internal_ctx, uint16_t channels, Options options)
    : uri_(std::move(uri)),
      internal_ctx_(std::move(internal_ctx)),
      options_(options),
      open_(channels),
      generation_(channels),
      closed_(channels),
      slots_(channels) {
  // Non-blocking, so that neither a wake-up nor the draining read can stall its thread.
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Client::~Client() {
  // The owner thread polls wake_fd_, so it must have been joined before the descriptor is closed.
  Stop();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void Client::Start() {
  owner_ = std::thread([this] {
    // Last resort when Run throws: an exception leaving the thread function would end the process.
    // The client then counts as closing, and everybody waiting for a confirmation or the first
    // connect is released.
    auto abandon = [this] {
      closing_ = true;
      connected_ = false;
      for (auto& o : open_) o = false;
      // Publishes waiting for a confirmation learn now, not at their deadline.
      FailAll(NotConnected());
      Flush();
      first_connect_.Notify();
    };
    try {
      Run();
    } catch (const std::exception& e) {
      log::Printf("error while rabbitqm reconnecting {}", e.what());
      abandon();
    } catch (...) {
      log::Print("error while rabbitqm reconnecting: unknown failure");
      abandon();
    }
  });
  // The callback only flags and wakes: it may run on the context's timer thread.
  on_cancel_ = internal_ctx_.OnDone([this] {
    closing_ = true;
    Wake();
  });
}

void Client::Stop() {
  // A concurrent second caller blocks in call_once until the first has finished, so the owner
  // thread is gone whenever Stop returns.
  std::call_once(stop_once_, [this] {
    closing_ = true;
    Wake();
    if (owner_.joinable()) owner_.join();
    on_cancel_.reset();
    // Taken before stopped_ is set: a command arriving from then on waits here until the clean-up
    // below is done, and does not touch the slots at the same time.
    std::lock_guard after(after_stop_mu_);
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    // Nothing runs any more: answer what is left and drop what referred back to us.
    RunCommands(nullptr);
    Flush();
    for (auto& slot : slots_) slot.subscription.reset();
    undelivered_.clear();
    first_connect_.Notify();
  });
}

// The event is also notified when the client gives up or stops, so waking up proves nothing; the
// flags tell whether a connection was ever made and is still wanted.
bool Client::WaitFirstConnect(const Context& ctx) {
  first_connect_.Wait(ctx);
  return ever_connected_.load() && !closing_.load();
}

void Client::Wake() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof(one));
}

void Client::Enqueue(Command command) {
  bool wake = false;
  {
    std::unique_lock lock(mu_);
    if (stopped_) {
      // mu_ is released before after_stop_mu_ is taken, because Stop takes them in the opposite
      // order and holding both here could deadlock.
      lock.unlock();
      std::lock_guard after(after_stop_mu_);
      command(nullptr);
      Flush();
      return;
    }
    commands_.push_back(std::move(command));
    // An owner that is awake looks at the queue again before it sleeps.
    wake = std::exchange(owner_waiting_, false);
  }
  // The flag was cleared under the lock, so of several callers that find the owner asleep just the
  // first pays for the system call.
  if (wake) Wake();
}

void Client::RunCommands(impl::amqpConnection* conn) {
  std::vector<Command> batch;
  {
    std::lock_guard lock(mu_);
    // The queue is swapped out so that commands run without mu_, and callers can go on queueing
    // meanwhile. What they add waits for the next call.
    batch.swap(commands_);
    owner_waiting_ = false;
  }
  // A batch of publishes leaves in full segments, not a segment each.
  bool batched = conn != nullptr && !lost_ && batch.size() > 1;
  if (batched) conn->BeginBatch();
  // lost_ is read again for each command: if the second of three loses the connection, the third
  // already gets a null connection and answers that it is not connected.
  for (auto& c : batch) c(lost_ ? nullptr : conn);
  if (batched) conn->EndBatch();
}

// Sleeps until a command is queued, the socket is readable or the timeout ends. The queue check
// and owner_waiting_ share one critical section; otherwise a command queued between them would see
// no sleeper, send no wake-up and wait out the timeout.
void Client::WaitForWork(int socket, std::chrono::milliseconds timeout) {
  {
    std::lock_guard lock(mu_);
    if (!commands_.empty()) return;
    owner_waiting_ = true;
  }
  pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {socket, POLLIN, 0}};
  int n = ::poll(fds, socket >= 0 ? 2 : 1, static_cast<int>(std::max<int64_t>(timeout.count(), 0)));
  if (n > 0 && (fds[0].revents & POLLIN) != 0) {
    // Reading resets the event counter; without it the next poll would return at once.
    uint64_t v = 0;
    [[maybe_unused]] ssize_t r = ::read(wake_fd_, &v, sizeof(v));
  }
  std::lock_guard lock(mu_);
  owner_waiting_ = false;
}

// Records an outcome without waking the publisher. That is left to Flush, so a round's publishers
// are woken together, after their results have been written.
void Client::Finish(const std::shared_ptr<publishWaiter>& w, Outcome outcome, Error err) {
  w->outcome = outcome;
  w->err = std::move(err);
  finished_.push_back(w);
}

void Client::Flush() {
  if (finished_.empty()) return;
  std::vector<fiber::Event*> events;
  events.reserve(finished_.size());
  for (const auto& w : finished_) events.push_back(&w->done);
  fiber::Event::NotifyAll(events);
  finished_.clear();
}

// Returns at once with a waiter that the owner thread completes later. The outcome matters to the
// retrying caller: Rejected is final, NotSent means that nothing awaits a confirmation.
std::shared_ptr<publishWaiter> Client::Publish(uint16_t channel, std::shared_ptr<const PushMessage> message,
                                               std::chrono::milliseconds confirm_timeout) {
  auto waiter = std::make_shared<publishWaiter>();
  waiter->exchange = message->Exchange;
  if (closing_) {
    waiter->Finish(Outcome::NotSent, NotConnected());
    return waiter;
  }
  Enqueue([this, channel, message = std::move(message), waiter, confirm_timeout](impl::amqpConnection* conn) {
    // Tested before the open flag, since a channel closed for good is not open either and would
    // otherwise be reported as NotSent and retried.
    if (slots_[channel - 1].closed) {
      Finish(waiter, Outcome::Rejected, errors::New(fmt::format("rabbitmq channel {} is closed", channel)));
      return;
    }
    if (conn == nullptr || !open_[channel - 1]) {
      Finish(waiter, Outcome::NotSent, NotConnected());
      return;
    }
    impl::amqpCallError e =
        conn->Publish(channel, message->Exchange, message->QueueName, message->Data, message->Headers);
    if (e) {
      Finish(waiter, Outcome::NotSent, e.err);
      if (e.connection_lost) Lost(e.err);
      return;
    }
    slotState& slot = slots_[channel - 1];
    // The broker numbers the publishes of a confirming channel from 1 and sends back only that
    // number. The tag therefore advances just for publishes that went out: if the second of three
    // fails without losing the channel, the others hold tags 1 and 2.
    slot.pending.emplace(slot.next_tag++, pendingPublish{waiter, Clock::now() + confirm_timeout});
  });
  return waiter;
}

// Stores the subscription and makes it due now; the broker is asked in Maintain. Keeping the
// request in the slot is what lets it be repeated after a reconnect.
uint64_t Client::Subscribe(uint16_t channel, clientSubscription subscription) {
  uint64_t id = ++last_subscription_;
  subscription.id = id;
  Enqueue([this, channel, subscription = std::move(subscription)](impl::amqpConnection* conn) mutable {
    slotState& slot = slots_[channel - 1];
    if (slot.closed) return;
    // The broker would refuse a second subscription under the same tag.
    EndSubscription(conn, channel);
    slot.subscription = std::move(subscription);
    slot.subscribed = false;
    slot.subscribe_failures = 0;
    slot.subscribe_at = Clock::now();
  });
  return id;
}

void Client::Unsubscribe(uint16_t channel, uint64_t id) {
  Enqueue([this, channel, id](impl::amqpConnection* conn) {
    const slotState& slot = slots_[channel - 1];
    // A subscription that replaced this one stays.
    if (slot.subscription && slot.subscription->id == id) EndSubscription(conn, channel);
  });
}

void Client::EndSubscription(impl::amqpConnection* conn, uint16_t channel) {
  slotState& slot = slots_[channel - 1];
  if (!slot.subscription) return;
  // Without an open channel the broker has no consumer to cancel, and dropping the local record is
  // enough.
  if (slot.subscribed && conn != nullptr && open_[channel - 1]) {
    impl::amqpCallError e = conn->Cancel(channel, slot.subscription->consumer_tag);
    if (e) {
      log::Print(e.err.Text());
      if (e.connection_lost) Lost(e.err);
      if (e.channel_closed) {
        // The failed cancel took the channel with it. Its pending publishes are answered first,
        // then the channel is reopened for later ones.
        ChannelGone(channel, 0, e.err.Text());
        OpenSlot(*conn, channel);
      }
    }
  }
  slot.subscription.reset();
  slot.subscribed = false;
  // Deliveries of this subscription that found the hand-over full go back with the channel.
  std::erase_if(undelivered_, [channel](const auto& entry) { return entry.first == channel; });
}

// Blocks until the owner thread has run the command, so calling it on that thread would wait
// forever. Closing a channel again succeeds without doing anything.
Error Client::CloseChannel(uint16_t channel) {
  if (channel == 0 || channel > slots_.size()) return errors::New(fmt::format("no rabbitmq channel {}", channel));
  struct closed {
    fiber::Event done;
    Error err;
  };
  auto result = std::make_shared<closed>();
  Enqueue([this, channel, result](impl::amqpConnection* conn) {
    slotState& slot = slots_[channel - 1];
    if (!slot.closed) {
      slot.closed = true;
      closed_[channel - 1] = true;
      bool was_open = open_[channel - 1].exchange(false);
      // Deliveries taken before the close carry the older number, so Settle refuses them from here
      // on.
      generation_[channel - 1]++;
      slot.subscription.reset();
      slot.subscribed = false;
      Error gone = errors::New(fmt::format("rabbitmq channel {} is closed", channel));
      for (auto& [tag, p] : slot.pending) Finish(p.waiter, Outcome::Rejected, gone);
      slot.pending.clear();
      if (was_open && conn != nullptr) {
        impl::amqpCallError e = conn->CloseChannel(channel);
        if (e) {
          result->err = e.err;
          if (e.connection_lost) Lost(e.err);
        }
      }
    }
    result->done.Notify();
  });
  result->done.Wait();
  return result->err;
}

bool Client::IsChannelClosed(uint16_t channel) const {
  return channel == 0 || channel > closed_.size() || closed_[channel - 1].load();
}

// Acknowledges or returns a message on the owner thread and waits for the result; it must not be
// called on that thread. Delivery tags are valid on one opening of a channel only, hence the
// generation. A message taken at generation 1 is refused after a broker close and reopen, which
// raise it to 2 and then 3.
Error Client::Settle(uint16_t channel, uint64_t generation, uint64_t delivery_tag, bool ack, bool requeue) {
  struct settled {
    fiber::Event done;
    Error err;
  };
  auto result = std::make_shared<settled>();
  Enqueue([this, channel, generation, delivery_tag, ack, requeue, result](impl::amqpConnection* conn) {
    if (conn == nullptr || !ChannelOpen(channel, generation)) {
      result->err = errors::New("the channel of the message is closed; the broker delivers it again");
    } else {
      impl::amqpCallError e = ack ? conn->Ack(channel, delivery_tag) : conn->Nack(channel, delivery_tag, requeue);
      if (e) {
        result->err = e.err;
        if (e.connection_lost) Lost(e.err);
      }
    }
    result->done.Notify();
  });
  result->done.Wait();
  return result->err;
}

bool Client::ChannelOpen(uint16_t channel, uint64_t generation) const {
  if (channel == 0 || channel > open_.size()) return false;
  return open_[channel - 1].load() && generation_[channel - 1].load() == generation;
}

// Only sets the flag and logs the first reason. The clean-up happens in Run once Serve has
// returned, so callers halfway through a slot can finish with it.
void Client::Lost(const Error& err) {
  if (!lost_) log::Printf("rabbitmq connection lost: {}", err.Text());
  lost_ = true;
}

void Client::SleepDisconnected(std::chrono::milliseconds d) {
  auto until = Clock::now() + d;
  while (!closing_) {
    // Commands are still answered during the pause, with a null connection, so publishers learn at
    // once that nothing was sent.
    RunCommands(nullptr);
    Flush();
    // Rounded up, because a remainder of 0.4 ms cut to 0 would end the pause early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left <= 0ms) return;
    WaitForWork(-1, left);
  }
}

// Dials and opens all channels not closed for good. If one can't be opened the whole connection is
// given up, and the open flags already set are taken back.
Result<std::unique_ptr<impl::amqpConnection>> Client::Connect() {
  auto conn = impl::amqpConnection::Dial(uri_, options_.dial);
  if (!conn.ok()) return conn.error();
  lost_ = false;
  for (uint16_t ch = 1; ch <= slots_.size(); ++ch) {
    if (slots_[ch - 1].closed) continue;
    if (!OpenSlot(**conn, ch)) {
      for (auto& o : open_) o = false;
      return errors::New(fmt::format("channel {} could not be opened", ch));
    }
  }
  return std::move(conn).value();
}

bool Client::OpenSlot(impl::amqpConnection& conn, uint16_t channel) {
  slotState& slot = slots_[channel - 1];
  impl::amqpCallError e = conn.OpenChannel(channel);
  // Confirm mode must be on before the channel counts as open, or a publish would wait for a
  // confirmation that never comes.
  if (!e) e = conn.ConfirmSelect(channel);
  if (e) {
    log::Printf("error reconnecting channel {}", e.err.Text());
    if (e.connection_lost) Lost(e.err);
    slot.reopen_at = Clock::now() + options_.step;
    return false;
  }
  slot.next_tag = 1;
  slot.subscribed = false;
  // After a failed subscribe the planned time is kept; otherwise reopening the channel would
  // cancel the back-off.
  if (slot.subscribe_failures == 0) slot.subscribe_at = Clock::now();
  // Raised before the open flag is set, so a thread that sees the channel open can't match it with
  // the number of the previous opening.
  generation_[channel - 1]++;
  open_[channel - 1] = true;
  return true;
}

// The outer loop lives through connections, the inner one through dial attempts. Commands run in
// both, and the attempt count starts again after each loss.
void Client::Run() {
  while (!closing_) {
    auto start = Clock::now();
    int attempts = 0;
    std::unique_ptr<impl::amqpConnection> conn;
    while (!closing_) {
      auto dialed = Connect();
      if (dialed.ok()) {
        conn = std::move(dialed).value();
        break;
      }
      ++attempts;
      log::Printf("RabbitMQ failed to reconnect `{}` times {}", attempts, dialed.error().Text());
      // The pause grows by one step per failure: after the third it is three steps plus the fixed
      // delay.
      SleepDisconnected(attempts * options_.step + options_.reconnect_delay);
    }
    if (!conn) break;
    log::Printf("Connected to rabbitMQ in: {}ms",
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    connected_ = true;
    if (!ever_connected_.exchange(true)) first_connect_.Notify();
    Serve(*conn);
    connected_ = false;
    for (auto& o : open_) o = false;
    // Confirmations can't arrive over a later connection, so the pending publishes are ended as
    // Lost, which makes Push send them again.
    FailAll(NotConnected());
    Flush();
    if (!lost_) conn->Close();
  }
  // Reached when the client closes, possibly before it ever connected; callers of WaitFirstConnect
  // must not be left waiting.
  first_connect_.Notify();
}

void Client::Serve(impl::amqpConnection& conn) {
  while (!closing_ && !lost_) {
    // One round: the commands queued meanwhile, then every frame that is
    // readable, then the answers of both handed back at once.
    RunCommands(&conn);
    while (!lost_) {
      impl::amqpEvent ev = conn.Next();
      if (ev.kind == impl::amqpEvent::Kind::None) break;
      Handle(conn, ev);
    }
    if (!lost_) Maintain(conn);
    auto now = Clock::now();
    std::optional<Clock::time_point> next_deadline = ExpireConfirms(now);
    Flush();
    if (lost_) return;
    conn.ReleaseBuffers();
    // Bytes already read from the socket don't make it readable again, so sleeping now could leave
    // a buffered frame lying until the timeout.
    if (conn.HasBuffered()) continue;
    // Reopen and resubscribe times are not part of the deadline, so a sleep is capped at one step
    // to let Maintain look at them.
    auto timeout = options_.step;
    if (next_deadline) {
      timeout = std::min(timeout, std::chrono::ceil<std::chrono::milliseconds>(*next_deadline - now));
    }
    WaitForWork(conn.Socket(), timeout);
  }
}

// Ends the overdue publishes and returns the nearest deadline left, or nothing when no publish is
// pending. A confirmation that arrives after its entry was erased finds no tag and is ignored.
std::optional<Client::Clock::time_point> Client::ExpireConfirms(Clock::time_point now) {
  std::optional<Clock::time_point> next;
  for (slotState& slot : slots_) {
    // A channel's publishes share one timeout, so the oldest expire first.
    while (!slot.pending.empty() && slot.pending.begin()->second.deadline <= now) {
      Finish(slot.pending.begin()->second.waiter, Outcome::TimedOut);
      slot.pending.erase(slot.pending.begin());
    }
    if (!slot.pending.empty()) {
      auto at = slot.pending.begin()->second.deadline;
      if (!next || at < *next) next = at;
    }
  }
  return next;
}

void Client::Handle(impl::amqpConnection& conn, impl::amqpEvent& ev) {
  using Kind = impl::amqpEvent::Kind;
  if (ev.kind == Kind::ConnectionLost) {
    Lost(errors::New(ev.reason));
    return;
  }
  if (ev.channel == 0 || ev.channel > slots_.size()) return;
  slotState& slot = slots_[ev.channel - 1];
  // Frames of a channel closed for good that were read during its closing.
  if (slot.closed) return;
  switch (ev.kind) {
    case Kind::Ack: Resolve(ev.channel, ev.delivery_tag, ev.multiple, Outcome::Acked); break;
    case Kind::Nack: Resolve(ev.channel, ev.delivery_tag, ev.multiple, Outcome::Nacked); break;
    case Kind::ChannelClosed:
      log::Printf("rabbitmq channel {} closed by the broker: {} {}", ev.channel, ev.reply_code, ev.reason);
      // Must precede OpenSlot, which restarts the tags at 1: old entries left in place would be
      // taken for new publishes.
      ChannelGone(ev.channel, ev.reply_code, ev.reason);
      OpenSlot(conn, ev.channel);
      break;
    case Kind::ConsumerCancelled:
      // The subscription itself is kept, and Maintain asks the broker for it again one step later.
      slot.subscribed = false;
      slot.subscribe_at = std::chrono::steady_clock::now() + options_.step;
      break;
    case Kind::Delivery: {
      if (ev.delivery.oversized) {
        log::Printf("rabbitmq message {} on channel {} is larger than {} bytes: rejected", ev.delivery.delivery_tag,
                    ev.channel, impl::kMaxBodyBytes);
        // Not requeued, since the broker would only deliver the same oversized message again.
        if (impl::amqpCallError e = conn.Nack(ev.channel, ev.delivery.delivery_tag, false)) Lost(e.err);
        break;
      }
      auto d = std::make_shared<clientDelivery>();
      d->delivery = std::move(ev.delivery);
      d->generation = generation_[ev.channel - 1].load();
      // A refused delivery is parked rather than dropped; it stays unacknowledged at the broker
      // until Maintain hands it over.
      if (!slot.subscription || !slot.subscription->deliver(d)) undelivered_.emplace_back(ev.channel, std::move(d));
      break;
    }
    default: break;
  }
}

void Client::Resolve(uint16_t channel, uint64_t tag, bool multiple, Outcome outcome) {
  auto& pending = slots_[channel - 1].pending;
  // One frame can settle a run of publishes: with tags 1 to 5 pending, a multiple answer for 3
  // ends 1, 2 and 3, and 4 and 5 stay. An unknown tag changes nothing.
  if (multiple) {
    auto end = pending.upper_bound(tag);
    for (auto it = pending.begin(); it != end; ++it) Finish(it->second.waiter, outcome);
    pending.erase(pending.begin(), end);
  } else if (auto it = pending.find(tag); it != pending.end()) {
    Finish(it->second.waiter, outcome);
    pending.erase(it);
  }
}

void Client::ChannelGone(uint16_t channel, int reply_code, const std::string& reason) {
  open_[channel - 1] = false;
  generation_[channel - 1]++;
  slotState& slot = slots_[channel - 1];
  slot.subscribed = false;
  // The broker names the exchange it could not find: publishes to it are
  // refused; the others on the channel were only caught in the closing and
  // go out again on the reopened channel.
  Error refused = errors::New(fmt::format("channel closed by the broker: {} {}", reply_code, reason));
  bool named = false;
  if (reply_code == 404) {
    for (auto& [tag, p] : slot.pending) {
      if (reason.find(fmt::format("exchange '{}'", p.waiter->exchange)) != std::string::npos) named = true;
    }
  }
  for (auto& [tag, p] : slot.pending) {
    // If a 404 names exchange 'a', a publish to 'a' is Rejected and one to 'b' is Lost, which Push
    // sends again. If no pending exchange is named, as with reply code 0, all of them are
    // Rejected.
    bool refuse = !named || reason.find(fmt::format("exchange '{}'", p.waiter->exchange)) != std::string::npos;
    Finish(p.waiter, refuse ? Outcome::Rejected : Outcome::Lost, refuse ? refused : Error());
  }
  slot.pending.clear();
}

// Clears what was tied to the connection but leaves the subscriptions in their slots, so they are
// renewed on the next one. Parked deliveries can go, because the broker redelivers unacknowledged
// messages.
void Client::FailAll(const Error& err) {
  for (uint16_t ch = 1; ch <= slots_.size(); ++ch) {
    slotState& slot = slots_[ch - 1];
    for (auto& [tag, p] : slot.pending) Finish(p.waiter, Outcome::Lost, err);
    slot.pending.clear();
    slot.subscribed = false;
  }
  undelivered_.clear();
}

void Client::Maintain(impl::amqpConnection& conn) {
  auto now = Clock::now();
  for (uint16_t ch = 1; ch <= slots_.size() && !lost_; ++ch) {
    slotState& slot = slots_[ch - 1];
    if (slot.closed) continue;
    if (!open_[ch - 1]) {
      if (now >= slot.reopen_at) OpenSlot(conn, ch);
      continue;
    }
    if (!slot.subscription || slot.subscribed || now < slot.subscribe_at) continue;
    // Set before consuming, so that the broker sends one message at a time and holds the next
    // until that one is settled.
    impl::amqpCallError e = conn.Qos(ch, 1);
    if (!e) e = conn.Consume(ch, slot.subscription->queue, slot.subscription->consumer_tag);
    if (!e) {
      slot.subscribed = true;
      slot.subscribe_failures = 0;
      continue;
    }
    log::Print(e.err.Text());
    if (e.connection_lost) {
      Lost(e.err);
      return;
    }
    ++slot.subscribe_failures;
    // The wait grows by 500 ms per failure in a row: 500 ms after the first, 1.5 s after the
    // third, and 10 s from the twentieth on.
    slot.subscribe_at = now + std::min<Clock::duration>(slot.subscribe_failures * 500ms, kMaxSubscribeBackoff);
    if (e.channel_closed) {
      ChannelGone(ch, 0, e.err.Text());
      OpenSlot(conn, ch);
    }
  }
  // Messages that found the hand-over full; those of a closed channel come again anyway.
  while (!undelivered_.empty()) {
    auto& [ch, d] = undelivered_.front();
    if (ChannelOpen(ch, d->generation)) {
      slotState& slot = slots_[ch - 1];
      // Stopping at the first refusal keeps the parked messages in order; the rest are tried in a
      // later round.
      if (!slot.subscription || !slot.subscription->deliver(d)) break;
    }
    undelivered_.pop_front();
  }
}

}  // namespace quillmar::rabbit
