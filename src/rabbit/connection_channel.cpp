/*
 * Offers blocking publish, consume and close calls on one numbered channel of a shared Client,
 * whose owner thread does the broker work. Push waits for the outcome of each attempt and decides
 * from it whether to return, pause or publish again. Consume wraps the message queue in a delivery
 * callback and ties the subscription to its context.
 */
#include "rabbit/connection_channel.h"

#include <fmt/format.h>

#include "common/log.h"
#include "rabbit/data_consumer_message.h"

namespace quillmar::rabbit {

namespace {
using Outcome = publishWaiter::Outcome;
}  // namespace

Error ParseRabbitError(const Error& err) {
  log::Print(err.Text());
  return errors::New("an error had occurred- rabbit");
}

// Fixes the role on first use and tells whether the caller's role holds. A failed exchange stores
// the current role in `fresh`, so a second Push finds Publisher there and passes, while a Consume
// on that channel gets false.
bool ConnectionChannel::TakeRole(Role role) {
  int fresh = Fresh;
  return role_.compare_exchange_strong(fresh, role) || fresh == role;
}

Result<PushResponse> ConnectionChannel::Push(const Context& ctx, const PushMessage& message) {
  if (!TakeRole(Publisher)) return errors::New("channel was already set as consumer, you cannot consume messages here");
  if (client_->IsChannelClosed(number_)) return errors::New(fmt::format("rabbitmq channel {} is closed", number_));
  if (!client_->IsConnected()) return errors::New("failed to push push: not connected");
  try {
    return PushWithRetries(ctx, message);
  } catch (const std::exception& e) {
    // The publisher is a recovery point: nothing thrown below leaves it.
    log::Printf("unsafePush recover {}", e.what());
    return errors::New("an error had occurred- rabbit");
  }
}

Result<PushResponse> ConnectionChannel::PushWithRetries(const Context& ctx, const PushMessage& message) {
  // One copy serves every attempt and is shared with the owner thread, which may still need it
  // after this call has returned because `ctx` ended.
  auto shared = std::make_shared<const PushMessage>(message);
  for (int k = 1; k <= retry_limit; ++k) {
    if (ctx.Done()) return ctx.Err();
    if (client_->IsClosing()) return errors::New("failed to push push: not connected");
    // The owner thread times the confirmation: no timer per message here.
    std::shared_ptr<publishWaiter> w = client_->Publish(number_, shared, resend_delay);
    if (!w->done.Wait(ctx)) return ctx.Err();
    switch (w->outcome) {
      case Outcome::Acked: return PushResponse{true};
      case Outcome::Rejected: return ParseRabbitError(w->err);
      case Outcome::NotSent:
        log::Printf("unsafePush {}", w->err.Text());
        // The pause grows with the attempt: at the default delay of 1000 ms it is 1 s after the
        // first and 3 s after the third.
        if (ctx.WaitFor(k * resend_delay)) return ctx.Err();
        break;
      default: break;  // nacked, not confirmed in time or caught in a closing channel: publish again at once
    }
  }
  return errors::New(fmt::format("retry limit `{}` for message reached", retry_limit));
}

Error ConnectionChannel::Consume(const Context& ctx, const interfaces::QueuePtr& queue,
                                std::shared_ptr<interfaces::MessageQueue> messages) {
  // The role is taken before the other checks, so a call that fails further down has still fixed
  // it.
  if (!TakeRole(Consumer)) return errors::New("channel was already set as publisher, you cannot consume messages here");
  if (client_->IsChannelClosed(number_)) return errors::New(fmt::format("rabbitmq channel {} is closed", number_));
  if (!client_->IsConnected()) return errors::New("failed to consume data: not connected");
  if (ctx.Done()) return ctx.Err();
  auto* broker_queue = dynamic_cast<const interfaces::BrokerQueueInterface*>(queue.get());
  if (broker_queue == nullptr) return errors::New("this queue type does not belong here");
  clientSubscription sub;
  sub.queue = broker_queue->GetQueueName();
  sub.consumer_tag = "quillmar-" + queue->GetQueueId();
  // The client stores this callback, so a shared pointer to the client in it would keep the client
  // alive through itself.
  std::weak_ptr<Client> client = client_;
  uint16_t number = number_;
  bool requeue = queue->GetRequeue();
  sub.deliver = [client, number, requeue, messages](const std::shared_ptr<clientDelivery>& d) {
    // False tells the client that the message was not taken; it then keeps the delivery and offers
    // it again later.
    return messages->TryPush(std::make_shared<dataConsumerMessage>(d, number, requeue, client));
  };
  std::lock_guard lock(consume_mu_);
  // The watch of a subscription replaced here goes with it.
  consume_watch_.reset();
  uint64_t id = client_->Subscribe(number_, std::move(sub));
  // Registered after subscribing, so that a context ending now unsubscribes after it.
  consume_watch_ = ctx.OnDone([client, number, id] {
    if (auto c = client.lock()) c->Unsubscribe(number, id);
  });
  return {};
}

Error ConnectionChannel::CloseChannel() {
  {
    // The lock is released before the blocking call below, so other users of the watch don't wait
    // for the broker's answer.
    std::lock_guard lock(consume_mu_);
    consume_watch_.reset();
  }
  if (Error e = client_->CloseChannel(number_)) return ParseRabbitError(e);
  return {};
}

}  // namespace quillmar::rabbit
