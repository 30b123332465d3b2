#include "tracing/runner_tracing.h"

#include <cstdlib>

#include "common/log.h"

namespace quillmar::tracing {

runnerTracing::runnerTracing(std::shared_ptr<interfaces::RunnerInterfaceComplex> parent_link, const Context& app_ctx)
    : TraceRunnerInterface(std::move(parent_link)) {
  const char* project = std::getenv("GOOGLE_CLOUD_PROJECT");
  if (project == nullptr || *project == '\0') return;
  if (Error err = Init(app_ctx, project)) {
    log::Printf("tracing err {}", err.Text());
    return;
  }
  enabled_ = true;
}

Error runnerTracing::Init(const Context& /*app_ctx*/, std::string_view /*project*/) {
  // No span exporter is built into this program yet. Without one there is
  // nowhere to send spans, so the request for tracing is refused and the
  // process runs untraced.
  return errors::New("exporter err span exporter to the trace service is not available in this build");
}

Result<Value> runnerTracing::Run(const Context& ctx, const interfaces::QueryPtr& query,
                                 const interfaces::QueryContextDataInterface& params) {
  // Init never succeeds in this build, so runs are never traced.
  return Next().Run(ctx, query, params);
}

Error runnerTracing::Shutdown() {
  // Nothing to flush: tracing cannot be enabled in this build.
  return {};
}

std::shared_ptr<runnerTracing> NewRunnerTracing(std::shared_ptr<interfaces::RunnerInterfaceComplex> parent,
                                                const Context& app_ctx) {
  return std::make_shared<runnerTracing>(std::move(parent), app_ctx);
}

}  // namespace quillmar::tracing
