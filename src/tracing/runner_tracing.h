#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/context.h"
#include "interfaces/app_modules.h"
#include "interfaces/request_param_interface.h"
#include "interfaces/runner_link.h"
#include "interfaces/trace_export.h"
#include "tracing/batch_span_processor.h"

namespace quillmar::tracing {

/// The tracing link of the runner chain, stopped by the shutdown handler.
class TraceRunnerInterface : public interfaces::RunnerLink, public interfaces::ShutdownInterface {
 public:
  using RunnerLink::RunnerLink;
};

/// One trace span per query run when tracing is enabled, which a non-empty
/// GOOGLE_CLOUD_PROJECT requests. A span is named by the query's id and is the
/// child of the span of the run that started it (a script's sub-queries nest
/// under the script's span, through the context of both the run and its
/// parameters); finished spans are exported in batches off the request path.
/// When the exporter cannot be built, set-up logs "tracing err ..." and the
/// link stays disabled: it then only forwards, and Shutdown does nothing.
/// Enabled or disabled for the life of the process.
class runnerTracing final : public TraceRunnerInterface {
 public:
  /// `app_ctx` bounds the background export; `exporters` may be null (no
  /// exporter in this build).
  runnerTracing(std::shared_ptr<interfaces::RunnerInterfaceComplex> parent_link, const Context& app_ctx,
                const std::shared_ptr<const interfaces::SpanExporterFactoryInterface>& exporters,
                BatchOptions options = {});
  ~runnerTracing() override;

  Result<Value> Run(const Context& ctx, const interfaces::QueryPtr& query,
                    const interfaces::QueryContextDataInterface& params) override;
  /// Exports the spans still queued (at most 10 seconds), then stops export.
  Error Shutdown() override;

  bool Enabled() const { return enabled_; }

 private:
  Error Init(std::string_view project, const interfaces::SpanExporterFactoryInterface* exporters,
             const BatchOptions& options);

  bool enabled_ = false;
  Context internal_ctx_ = Context::Background();
  Context::CancelFunc cancel_;
  std::unique_ptr<batchSpanProcessor> processor_;
};

/// Builds the link; reads GOOGLE_CLOUD_PROJECT once.
std::shared_ptr<runnerTracing> NewRunnerTracing(std::shared_ptr<interfaces::RunnerInterfaceComplex> parent,
                                                const Context& app_ctx,
                                                const std::shared_ptr<const interfaces::SpanExporterFactoryInterface>& exporters,
                                                BatchOptions options = {});

}  // namespace quillmar::tracing
