/*
 * Picks the consumer implementation for a connection and queue by asking the registered ones in
 * turn. Nothing is locked here, so registration has to be finished before lookups run on other
 * threads.
 */
#pragma once

#include <memory>
#include <vector>

#include "interfaces/queue.h"

namespace quillmar::queue {

/// The consumer implementations in registration order; filled at start-up only.
class queueConsumerList final : public interfaces::QueueConsumerListInterface {
 public:
  void AddConsumer(std::shared_ptr<interfaces::QueueConsumerInterface> consumer) override {
    consumers_.push_back(std::move(consumer));
  }
  std::shared_ptr<interfaces::QueueConsumerInterface> GetConsumer(const interfaces::ConnectionInterface& connection,
                                                                  const interfaces::QueueInterface& queue) const override {
    // The first match wins, so a narrower consumer must be registered before a broader one.
    for (const auto& c : consumers_) {
      if (c->IsOk(connection, queue)) return c;
    }
    return nullptr;
  }

 private:
  std::vector<std::shared_ptr<interfaces::QueueConsumerInterface>> consumers_;
};

}  // namespace quillmar::queue
