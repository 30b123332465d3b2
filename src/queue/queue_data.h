#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "interfaces/app_modules.h"
#include "interfaces/queue.h"

namespace quillmar::queue {

/// One file of the `queues` directory. Mutable only until its reader applied
/// the environment override.
class QueueData final : public interfaces::QueueInterface,
                        public interfaces::BrokerQueueInterface,
                        public interfaces::EnvAwareInterface {
 public:
  /// Fills the record from file text; absent keys keep their values.
  Error Decode(std::string_view file);

  const std::string& GetQueueId() const override { return Id; }
  const std::string& GetConnectionId() const override { return Connection; }
  const std::string& GetQuery() const override { return Query; }
  bool GetRequeue() const override { return Requeue; }
  const std::string& GetQueueName() const override { return Queue; }

  /// The setting "<id>.queue" (variable <ID>_QUEUE), when set, replaces `queue`.
  void SetEnv(const Context& ctx, const interfaces::EnvReaderInterface& env) override;

  std::string Id;
  std::string Connection;
  std::string Queue;
  std::string Query;
  int64_t Concurrency = 0;
  bool Requeue = false;
};

}  // namespace quillmar::queue
