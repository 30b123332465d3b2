/*
 * Settles a consumed message through its client, which is held weakly: once the client is gone,
 * IsOk is false and settling returns an error.
 */
#include "rabbit/data_consumer_message.h"

namespace quillmar::rabbit {

std::string dataConsumerMessage::GetMessageId() const {
  if (!delivery_->delivery.message_id.empty()) return delivery_->delivery.message_id;
  return std::to_string(delivery_->delivery.delivery_tag);
}

bool dataConsumerMessage::IsOk() const {
  std::shared_ptr<Client> c = connection_.lock();
  return c && !c->IsClosing() && c->IsConnected() && c->ChannelOpen(channel_, delivery_->generation);
}

Error dataConsumerMessage::Settle(bool ack) {
  std::shared_ptr<Client> c = connection_.lock();
  if (!c) return errors::New("delivery not initialized");
  // Delivery tags restart when a channel is reopened, so the generation goes along to keep an old
  // tag from settling another message.
  return c->Settle(channel_, delivery_->generation, delivery_->delivery.delivery_tag, ack, nack_requeue_);
}

Error dataConsumerMessage::Ack() { return Settle(true); }

Error dataConsumerMessage::Nack(const Error&) { return Settle(false); }

}  // namespace quillmar::rabbit
