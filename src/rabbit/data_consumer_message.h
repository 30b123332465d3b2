#pragma once

#include <memory>
#include <string>

#include "interfaces/queue.h"
#include "rabbit/connection_client.h"

namespace quillmar::rabbit {

/// A message consumed from RabbitMQ, settled through the client that owns its channel.
class dataConsumerMessage final : public interfaces::QueueConsumerMessageInterface {
 public:
  dataConsumerMessage(std::shared_ptr<clientDelivery> delivery, uint16_t channel, bool nack_requeue,
                      std::weak_ptr<Client> connection)
      : delivery_(std::move(delivery)), channel_(channel), nack_requeue_(nack_requeue), connection_(std::move(connection)) {}

  /// The message-id property, else the delivery tag.
  std::string GetMessageId() const override;
  bool IsOk() const override;
  const std::string& GetData() const override { return delivery_->delivery.body; }
  Map GetHeaders() const override { return delivery_->delivery.headers; }
  Error Ack() override;
  /// Rejects this delivery alone, requeued as the queue definition says.
  Error Nack(const Error& reason) override;

 private:
  Error Settle(bool ack);

  const std::shared_ptr<clientDelivery> delivery_;
  const uint16_t channel_;
  const bool nack_requeue_;
  const std::weak_ptr<Client> connection_;
};

}  // namespace quillmar::rabbit
