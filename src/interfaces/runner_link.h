#pragma once

#include <memory>
#include <string>
#include <utility>

#include "interfaces/request_param_interface.h"

namespace quillmar::interfaces {

/// One link of the runner chain (access rights, tracing, logging,
/// validation): registrations pass on to the next link, and a link adds its
/// step around Next().Run. Safe from any number of threads as far as the
/// link's own step is.
class RunnerLink : public RunnerInterfaceComplex {
 public:
  explicit RunnerLink(std::shared_ptr<RunnerInterfaceComplex> next) : next_(std::move(next)) {}

  void AddQueryRunner(std::string type, QueryRunnerPtr runner) final {
    next_->AddQueryRunner(std::move(type), std::move(runner));
  }

 protected:
  RunnerInterfaceComplex& Next() const { return *next_; }

 private:
  const std::shared_ptr<RunnerInterfaceComplex> next_;
};

}  // namespace quillmar::interfaces
