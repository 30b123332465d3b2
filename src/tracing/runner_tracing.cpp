/*
 * Wraps each query run in a span and passes the finished span to the batch processor. Run looks
 * for a parent span in its contexts, places its own span in both the context and the parameters it
 * hands on, and calls the next link. The constructor decides once whether tracing is on; enabled_
 * is true only after Init has created the processor, and Run and Shutdown rely on that before they
 * use it.
 */
#include "tracing/runner_tracing.h"

#include <fmt/format.h>

#include <cstdlib>
#include <random>

#include "common/log.h"

namespace quillmar::tracing {

namespace {

constexpr std::string_view kSpanKey = "quillmar.tracing.span";
constexpr std::chrono::milliseconds kShutdownLimit{10000};

// The span a run belongs to, as its context carries it to the runs it starts.
struct spanRef {
  std::string trace_id;
  std::string span_id;
};

// Ids need to be unique, not secret: a per-thread generator seeded once.
std::string RandomHex(size_t bytes) {
  thread_local std::mt19937_64 gen{[] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }()};
  std::string out;
  while (out.size() < bytes * 2) {
    uint64_t v = gen();
    if (v == 0) continue;  // an all-zero id is invalid
    out += fmt::format("{:016x}", v);
  }
  out.resize(bytes * 2);
  return out;
}

// The run's own context takes precedence over that of its parameters. Null means that neither
// carries a span, and the run then starts a new trace.
const spanRef* ParentOf(const Context& ctx, const interfaces::QueryContextDataInterface& params) {
  if (const auto* ref = ctx.ValueAs<spanRef>(kSpanKey)) return ref;
  return params.GetContext().ValueAs<spanRef>(kSpanKey);
}

// The run's parameters, their context carrying the run's span, so that the
// runs a script starts from them become its children.
class paramsInSpan final : public interfaces::QueryContextDataInterface {
 public:
  paramsInSpan(const interfaces::QueryContextDataInterface& parent, Context ctx)
      : parent_(parent), ctx_(std::move(ctx)) {}
  const interfaces::SafeData& GetSafeData() const override { return parent_.GetSafeData(); }
  const Map& GetBaseRequestData() const override { return parent_.GetBaseRequestData(); }
  const Context& GetContext() const override { return ctx_; }
  const interfaces::SqlTxPtr& GetSqlTxConnection() const override { return parent_.GetSqlTxConnection(); }
  const std::string& GetSqlTxConnectionId() const override { return parent_.GetSqlTxConnectionId(); }

 private:
  // A reference, not a copy: the wrapped parameters must outlive this object.
  const interfaces::QueryContextDataInterface& parent_;
  Context ctx_;
};

}  // namespace

runnerTracing::runnerTracing(std::shared_ptr<interfaces::RunnerInterfaceComplex> parent_link, const Context& app_ctx,
                             const std::shared_ptr<const interfaces::SpanExporterFactoryInterface>& exporters,
                             BatchOptions options)
    : TraceRunnerInterface(std::move(parent_link)) {
  // Done before the early return below, so that cancel_ is set for the destructor even when
  // tracing stays off.
  std::tie(internal_ctx_, cancel_) = app_ctx.WithCancel();
  const char* project = std::getenv("GOOGLE_CLOUD_PROJECT");  // NOLINT(concurrency-mt-unsafe): read once at start-up
  if (project == nullptr || *project == '\0') return;
  if (Error err = Init(project, exporters.get(), options)) {
    log::Printf("tracing err {}", err.Text());
    return;
  }
  enabled_ = true;
}

runnerTracing::~runnerTracing() {
  // The processor goes first, because its destructor still exports what is queued if Shutdown was
  // not called. Cancelling before that could end the coroutine's context and make it drop the
  // queue.
  processor_.reset();
  cancel_();
}

// processor_ is assigned in the last step, so any failure leaves it null and the caller leaves
// enabled_ false.
Error runnerTracing::Init(std::string_view project, const interfaces::SpanExporterFactoryInterface* exporters,
                          const BatchOptions& options) {
  if (exporters == nullptr) {
    return errors::New("exporter err span exporter to the trace service is not available in this build");
  }
  Result<interfaces::SpanExporterPtr> exporter = exporters->NewSpanExporter(internal_ctx_, project);
  if (!exporter.ok()) return errors::Wrap("exporter err " + exporter.error().Text(), exporter.error());
  processor_ = std::make_unique<batchSpanProcessor>(*exporter, internal_ctx_, options);
  return {};
}

Result<Value> runnerTracing::Run(const Context& ctx, const interfaces::QueryPtr& query,
                                 const interfaces::QueryContextDataInterface& params) {
  if (!enabled_) return Next().Run(ctx, query, params);
  spanRef ref;
  interfaces::SpanRecord span;
  // A child keeps its parent's trace id and records the parent's span id; a root gets a fresh
  // trace id and no parent id.
  if (const spanRef* parent = ParentOf(ctx, params)) {
    ref.trace_id = parent->trace_id;
    span.parent_span_id = parent->span_id;
  } else {
    ref.trace_id = RandomHex(16);
  }
  ref.span_id = RandomHex(8);
  span.trace_id = ref.trace_id;
  span.span_id = ref.span_id;
  // A null query is still passed on and gives a span with an empty name.
  span.name = query ? query->GetId() : std::string();
  span.start = std::chrono::system_clock::now();

  const std::string key(kSpanKey);
  // Lives on this stack frame, so the next link must not keep a reference to it after Run returns.
  paramsInSpan traced(params, params.GetContext().WithValue(key, ref));
  Result<Value> result = Next().Run(ctx.WithValue(key, ref), query, traced);

  span.end = std::chrono::system_clock::now();
  span.failed = !result.ok();
  // Handed over after the result is known, for failed runs too. A span that the processor drops
  // does not change the result.
  processor_->End(std::move(span));
  return result;
}

// enabled_ stays true afterwards, so later runs still build spans, which the stopped processor
// counts as dropped. The context is cancelled only after the final exports have had their time.
Error runnerTracing::Shutdown() {
  if (!enabled_) return {};
  log::Print("tracing runner shutdown");
  Error err = processor_->Shutdown(kShutdownLimit);
  cancel_();
  return err;
}

std::shared_ptr<runnerTracing> NewRunnerTracing(std::shared_ptr<interfaces::RunnerInterfaceComplex> parent,
                                                const Context& app_ctx,
                                                const std::shared_ptr<const interfaces::SpanExporterFactoryInterface>& exporters,
                                                BatchOptions options) {
  return std::make_shared<runnerTracing>(std::move(parent), app_ctx, exporters, options);
}

}  // namespace quillmar::tracing
