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
      slots_(channels) {
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Client::~Client() {
  Stop();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void Client::Start() {
  owner_ = std::thread([this] {
    try {
      Run();
    } catch (const std::exception& e) {
      log::Printf("error while rabbitqm reconnecting {}", e.what());
      closing_ = true;
      connected_ = false;
      first_connect_.Notify();
    } catch (...) {
      log::Print("error while rabbitqm reconnecting: unknown failure");
      closing_ = true;
      connected_ = false;
      first_connect_.Notify();
    }
  });
  // The callback only flags and wakes: it may run on the context's timer thread.
  on_cancel_ = internal_ctx_.OnDone([this] {
    closing_ = true;
    Wake();
  });
}

void Client::Stop() {
  std::call_once(stop_once_, [this] {
    closing_ = true;
    Wake();
    if (owner_.joinable()) owner_.join();
    on_cancel_.reset();
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    // Nothing runs any more: answer what is left and drop what referred back to us.
    RunCommands(nullptr);
    for (auto& slot : slots_) slot.subscription.reset();
    undelivered_.clear();
    first_connect_.Notify();
  });
}

bool Client::WaitFirstConnect(const Context& ctx) {
  first_connect_.Wait(ctx);
  return ever_connected_.load() && !closing_.load();
}

void Client::Wake() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof(one));
}

void Client::Enqueue(Command command) {
  {
    std::unique_lock lock(mu_);
    if (stopped_) {
      lock.unlock();
      command(nullptr);
      return;
    }
    commands_.push_back(std::move(command));
  }
  Wake();
}

void Client::RunCommands(impl::amqpConnection* conn) {
  std::vector<Command> batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(commands_);
  }
  for (auto& c : batch) c(lost_ ? nullptr : conn);
}

std::shared_ptr<publishWaiter> Client::Publish(uint16_t channel, std::shared_ptr<const PushMessage> message) {
  auto waiter = std::make_shared<publishWaiter>();
  waiter->exchange = message->Exchange;
  if (closing_) {
    waiter->Finish(Outcome::NotSent, NotConnected());
    return waiter;
  }
  Enqueue([this, channel, message = std::move(message), waiter](impl::amqpConnection* conn) {
    if (conn == nullptr || !open_[channel - 1]) {
      waiter->Finish(Outcome::NotSent, NotConnected());
      return;
    }
    impl::amqpCallError e =
        conn->Publish(channel, message->Exchange, message->QueueName, message->Data, message->Headers);
    if (e) {
      waiter->Finish(Outcome::NotSent, e.err);
      if (e.connection_lost) Lost(e.err);
      return;
    }
    slotState& slot = slots_[channel - 1];
    slot.pending.emplace(slot.next_tag++, waiter);
  });
  return waiter;
}

void Client::Subscribe(uint16_t channel, clientSubscription subscription) {
  Enqueue([this, channel, subscription = std::move(subscription)](impl::amqpConnection*) mutable {
    slotState& slot = slots_[channel - 1];
    slot.subscription = std::move(subscription);
    slot.subscribed = false;
    slot.subscribe_failures = 0;
    slot.subscribe_at = Clock::now();
  });
}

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

void Client::Lost(const Error& err) {
  if (!lost_) log::Printf("rabbitmq connection lost: {}", err.Text());
  lost_ = true;
}

void Client::SleepDisconnected(std::chrono::milliseconds d) {
  auto until = Clock::now() + d;
  while (!closing_) {
    RunCommands(nullptr);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left <= 0ms) return;
    pollfd p{wake_fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
      uint64_t v = 0;
      [[maybe_unused]] ssize_t n = ::read(wake_fd_, &v, sizeof(v));
    }
  }
}

Result<std::unique_ptr<impl::amqpConnection>> Client::Connect() {
  auto conn = impl::amqpConnection::Dial(uri_, options_.dial);
  if (!conn.ok()) return conn.error();
  lost_ = false;
  for (uint16_t ch = 1; ch <= slots_.size(); ++ch) {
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
  if (!e) e = conn.ConfirmSelect(channel);
  if (e) {
    log::Printf("error reconnecting channel {}", e.err.Text());
    if (e.connection_lost) Lost(e.err);
    slot.reopen_at = Clock::now() + options_.step;
    return false;
  }
  slot.next_tag = 1;
  slot.subscribed = false;
  if (slot.subscribe_failures == 0) slot.subscribe_at = Clock::now();
  generation_[channel - 1]++;
  open_[channel - 1] = true;
  return true;
}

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
    FailAll(NotConnected());
    if (!lost_) conn->Close();
  }
  first_connect_.Notify();
}

void Client::Serve(impl::amqpConnection& conn) {
  while (!closing_ && !lost_) {
    RunCommands(&conn);
    while (!lost_) {
      impl::amqpEvent ev = conn.Next();
      if (ev.kind == impl::amqpEvent::Kind::None) break;
      Handle(conn, ev);
    }
    if (lost_) return;
    Maintain(conn);
    if (lost_) return;
    conn.ReleaseBuffers();
    int timeout_ms = conn.HasBuffered() ? 0 : static_cast<int>(options_.step.count());
    {
      std::lock_guard lock(mu_);
      if (!commands_.empty()) timeout_ms = 0;
    }
    pollfd fds[2] = {{conn.Socket(), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, timeout_ms) > 0 && (fds[1].revents & POLLIN) != 0) {
      uint64_t v = 0;
      [[maybe_unused]] ssize_t n = ::read(wake_fd_, &v, sizeof(v));
    }
  }
}

void Client::Handle(impl::amqpConnection& conn, impl::amqpEvent& ev) {
  using Kind = impl::amqpEvent::Kind;
  if (ev.kind == Kind::ConnectionLost) {
    Lost(errors::New(ev.reason));
    return;
  }
  if (ev.channel == 0 || ev.channel > slots_.size()) return;
  slotState& slot = slots_[ev.channel - 1];
  switch (ev.kind) {
    case Kind::Ack: Resolve(ev.channel, ev.delivery_tag, ev.multiple, Outcome::Acked); break;
    case Kind::Nack: Resolve(ev.channel, ev.delivery_tag, ev.multiple, Outcome::Nacked); break;
    case Kind::ChannelClosed:
      log::Printf("rabbitmq channel {} closed by the broker: {} {}", ev.channel, ev.reply_code, ev.reason);
      ChannelGone(ev.channel, ev.reply_code, ev.reason);
      OpenSlot(conn, ev.channel);
      break;
    case Kind::ConsumerCancelled:
      slot.subscribed = false;
      slot.subscribe_at = std::chrono::steady_clock::now() + options_.step;
      break;
    case Kind::Delivery: {
      if (ev.delivery.oversized) {
        log::Printf("rabbitmq message {} on channel {} is larger than {} bytes: rejected", ev.delivery.delivery_tag,
                    ev.channel, impl::kMaxBodyBytes);
        if (impl::amqpCallError e = conn.Nack(ev.channel, ev.delivery.delivery_tag, false)) Lost(e.err);
        break;
      }
      auto d = std::make_shared<clientDelivery>();
      d->delivery = std::move(ev.delivery);
      d->generation = generation_[ev.channel - 1].load();
      if (!slot.subscription || !slot.subscription->deliver(d)) undelivered_.emplace_back(ev.channel, std::move(d));
      break;
    }
    default: break;
  }
}

void Client::Resolve(uint16_t channel, uint64_t tag, bool multiple, Outcome outcome) {
  auto& pending = slots_[channel - 1].pending;
  if (multiple) {
    auto end = pending.upper_bound(tag);
    for (auto it = pending.begin(); it != end; ++it) it->second->Finish(outcome);
    pending.erase(pending.begin(), end);
  } else if (auto it = pending.find(tag); it != pending.end()) {
    it->second->Finish(outcome);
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
    for (auto& [tag, w] : slot.pending) {
      if (reason.find(fmt::format("exchange '{}'", w->exchange)) != std::string::npos) named = true;
    }
  }
  for (auto& [tag, w] : slot.pending) {
    bool refuse = !named || reason.find(fmt::format("exchange '{}'", w->exchange)) != std::string::npos;
    w->Finish(refuse ? Outcome::Rejected : Outcome::Lost, refuse ? refused : Error());
  }
  slot.pending.clear();
}

void Client::FailAll(const Error& err) {
  for (uint16_t ch = 1; ch <= slots_.size(); ++ch) {
    slotState& slot = slots_[ch - 1];
    for (auto& [tag, w] : slot.pending) w->Finish(Outcome::Lost, err);
    slot.pending.clear();
    slot.subscribed = false;
  }
  undelivered_.clear();
}

void Client::Maintain(impl::amqpConnection& conn) {
  auto now = Clock::now();
  for (uint16_t ch = 1; ch <= slots_.size() && !lost_; ++ch) {
    slotState& slot = slots_[ch - 1];
    if (!open_[ch - 1]) {
      if (now >= slot.reopen_at) OpenSlot(conn, ch);
      continue;
    }
    if (!slot.subscription || slot.subscribed || now < slot.subscribe_at) continue;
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
      if (!slot.subscription || !slot.subscription->deliver(d)) break;
    }
    undelivered_.pop_front();
  }
}

}  // namespace quillmar::rabbit
