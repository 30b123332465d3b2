#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "common/context.h"
#include "interfaces/app_modules.h"
#include "interfaces/queue.h"
#include "interfaces/request_param_interface.h"
#include "queue/queue_file_reader.h"

namespace quillmar::queue {

/// Consumes one queue definition: each message runs its query and is
/// acknowledged when the run succeeds, rejected otherwise, one message at a
/// time on a thread of its own. Shutdown returns after the message in hand
/// has been run and settled, and joins that thread.
class queueConsumer final : public interfaces::QueueRunnerInterface, public interfaces::ShutdownInterface {
 public:
  queueConsumer(std::shared_ptr<const QueueReader> queues,
                std::shared_ptr<const interfaces::ConnectionListSingleInterface> connection_list,
                std::shared_ptr<const interfaces::QueueConsumerListInterface> consumer_list, const Context& app_ctx,
                std::shared_ptr<const interfaces::QueryListSingle> query_list,
                std::shared_ptr<const interfaces::ParamsFactoryInterface> params_factory,
                std::shared_ptr<interfaces::QueryRunnerInterface> runner,
                std::shared_ptr<interfaces::DebugLoggerInterface> debugger, std::ostream& out);
  ~queueConsumer() override;

  Error StartProcessingMessages(const Context& ctx, std::string_view queue) override;
  Error Shutdown() override;

 private:
  void Process(const Context& ctx, const interfaces::QueuePtr& queue,
               const std::shared_ptr<interfaces::MessageQueue>& messages);
  Error Run(const Context& ctx, const interfaces::QueueInterface& queue, interfaces::QueueConsumerMessageInterface& m);

  const std::shared_ptr<const QueueReader> queues_;
  const std::shared_ptr<const interfaces::ConnectionListSingleInterface> connection_list_;
  const std::shared_ptr<const interfaces::QueueConsumerListInterface> consumer_list_;
  const std::shared_ptr<const interfaces::QueryListSingle> query_list_;
  const std::shared_ptr<const interfaces::ParamsFactoryInterface> params_factory_;
  const std::shared_ptr<interfaces::QueryRunnerInterface> runner_;
  const std::shared_ptr<interfaces::DebugLoggerInterface> debugger_;
  std::ostream& out_;
  Context internal_ctx_ = Context::Background();
  Context::CancelFunc cancel_func_;
  std::mutex lock_;
  std::atomic<int64_t> i_{0};
  std::mutex task_mu_;
  std::thread task_;
};

}  // namespace quillmar::queue
