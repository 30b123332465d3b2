#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "interfaces/request_param_interface.h"
#include "rabbit/connection_factory_prod.h"
#include "request/body_builder.h"

namespace quillmar::rabbit {

/// Runs "rabbit-publish" queries: one message from the body and header
/// templates, spread over the publishing channels, answered {"ok": true}
/// once the broker confirmed it. Thread-safe.
class runnerRabbitPublish final : public interfaces::QueryRunnerInterface {
 public:
  runnerRabbitPublish(std::shared_ptr<ConnectionManagerInterface> connection_list,
                      std::shared_ptr<const BodyBuilder> body_builder)
      : connection_list_(std::move(connection_list)), body_builder_(std::move(body_builder)) {}

  Result<Value> Run(const Context& ctx, const interfaces::QueryPtr& query,
                    const interfaces::QueryContextDataInterface& params) override;

 private:
  const std::shared_ptr<ConnectionManagerInterface> connection_list_;
  const std::shared_ptr<const BodyBuilder> body_builder_;
  std::atomic<uint64_t> internal_counter_{0};
};

}  // namespace quillmar::rabbit
