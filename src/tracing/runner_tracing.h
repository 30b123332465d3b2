#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/context.h"
#include "interfaces/app_modules.h"
#include "interfaces/request_param_interface.h"
#include "interfaces/runner_link.h"

namespace quillmar::tracing {

/// The tracing link of the runner chain, stopped by the shutdown handler.
class TraceRunnerInterface : public interfaces::RunnerLink, public interfaces::ShutdownInterface {
 public:
  using RunnerLink::RunnerLink;
};

/// One trace span per query run when tracing is enabled. Tracing is requested
/// by a non-empty GOOGLE_CLOUD_PROJECT. This build has no span exporter, so a
/// request for tracing fails at set-up ("tracing err ..." in the log) and the
/// link stays disabled: it then only forwards runs and registrations, and
/// Shutdown does nothing. Enabled or disabled for the life of the process.
class runnerTracing final : public TraceRunnerInterface {
 public:
  /// `app_ctx` bounds the background work of span export.
  runnerTracing(std::shared_ptr<interfaces::RunnerInterfaceComplex> parent_link, const Context& app_ctx);

  Result<Value> Run(const Context& ctx, const interfaces::QueryPtr& query,
                    const interfaces::QueryContextDataInterface& params) override;
  Error Shutdown() override;

  bool Enabled() const { return enabled_; }

 private:
  /// Sets up export to the trace service of `project`.
  Error Init(const Context& app_ctx, std::string_view project);

  bool enabled_ = false;
};

/// Builds the link; reads GOOGLE_CLOUD_PROJECT once.
std::shared_ptr<runnerTracing> NewRunnerTracing(std::shared_ptr<interfaces::RunnerInterfaceComplex> parent,
                                                const Context& app_ctx);

}  // namespace quillmar::tracing
