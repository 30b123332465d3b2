/*
 * Buffers spans under one mutex and lets a single spawned coroutine hand them to the exporter, so
 * End itself never calls the exporter. Processor and coroutine share State: wake signals towards
 * the coroutine, stopped signals back. The coroutine waits and exports until stopping is set or
 * its context ends, then empties the queue and notifies stopped, which Shutdown awaits before it
 * reads final_error.
 */
#include "tracing/batch_span_processor.h"

#include <fmt/format.h>

#include <vector>

#include "common/fiber_loop.h"
#include "common/log.h"

namespace quillmar::tracing {

// Shared with the coroutine, which may outlive the processor by the length of one wait.
struct batchSpanProcessor::State {
  interfaces::SpanExporterPtr exporter;
  BatchOptions options;
  std::atomic<uint64_t> dropped{0};
  // Ends the export in flight when Shutdown's limit has passed.
  Context::CancelFunc abort;

  std::mutex mu;
  std::deque<interfaces::SpanRecord> queue;
  // Held by shared_ptr so that a copy taken under mu stays valid after Loop has put a fresh event
  // in its place.
  std::shared_ptr<fiber::Event> wake = std::make_shared<fiber::Event>();
  bool stopping = false;
  std::chrono::steady_clock::time_point stop_deadline;
  Error final_error;
  uint64_t dropped_reported = 0;
  fiber::Event stopped;

  // Takes up to one batch; `all` ignores the batch's fill level.
  std::vector<interfaces::SpanRecord> TakeLocked() {
    std::vector<interfaces::SpanRecord> batch;
    while (!queue.empty() && batch.size() < options.max_batch) {
      batch.push_back(std::move(queue.front()));
      queue.pop_front();
    }
    return batch;
  }

  // Two limits are nested and the earlier one ends the call: with an export_timeout of 30 s and a
  // deadline 10 s away, the exporter gets 10 s. Must run without mu held, or End would block for
  // the whole export.
  Error Export(const Context& base, const std::vector<interfaces::SpanRecord>& batch,
               std::optional<std::chrono::steady_clock::time_point> deadline) {
    auto [ctx, cancel] = base.WithTimeout(options.export_timeout);
    Context bounded = ctx;
    Context::CancelFunc cancel_deadline = [] {};
    if (deadline) std::tie(bounded, cancel_deadline) = ctx.WithDeadline(*deadline);
    Error err = exporter->ExportSpans(bounded, batch);
    cancel_deadline();
    cancel();
    return err;
  }

  // Logs only the growth since the last report: with 4 already reported, a total of 7 logs 3. The
  // line is written after mu is released.
  void ReportDropped(uint64_t total) {
    uint64_t newly = 0;
    {
      std::lock_guard lock(mu);
      newly = total - dropped_reported;
      dropped_reported = total;
    }
    if (newly > 0) log::Printf("tracing: {} spans dropped, the export queue was full", newly);
  }

  void Loop(const Context& ctx) {
    for (;;) {
      std::shared_ptr<fiber::Event> ev;
      bool full = false;
      bool stop = false;
      {
        std::lock_guard lock(mu);
        full = queue.size() >= options.max_batch;
        stop = stopping;
        ev = wake;
      }
      if (stop || ctx.Done()) break;
      // A full batch skips the wait, so a backlog goes out batch after batch without an interval
      // between.
      if (!full) {
        auto [wait_ctx, cancel] = ctx.WithTimeout(options.interval);
        ev->Wait(wait_ctx);
        cancel();
        if (ctx.Done()) continue;
      }
      std::vector<interfaces::SpanRecord> batch;
      {
        std::lock_guard lock(mu);
        // A notified event is replaced before the next wait; kept, it would end that wait at once
        // and the interval would no longer apply.
        if (wake->Notified()) wake = std::make_shared<fiber::Event>();
        if (stopping) continue;  // the final round below takes everything
        batch = TakeLocked();
      }
      ReportDropped(dropped.load());
      if (batch.empty()) continue;
      if (Error err = Export(ctx, batch, std::nullopt)) {
        log::Printf("tracing: {} spans not exported: {}", batch.size(), err.Text());
      }
    }
    // Everything still queued goes out now, within the shutdown's limit;
    // without a shutdown (the process's context ended) it is dropped.
    std::chrono::steady_clock::time_point deadline;
    {
      std::lock_guard lock(mu);
      deadline = stop_deadline;
      if (!stopping) {
        dropped.fetch_add(queue.size());
        queue.clear();
        stopping = true;
      }
    }
    // Detached from the coroutine's own context, so cancelling that one does not end these
    // exports; the deadline bounds them instead.
    Context final_ctx = Context::Background();
    for (;;) {
      std::vector<interfaces::SpanRecord> batch;
      {
        std::lock_guard lock(mu);
        batch = TakeLocked();
      }
      if (batch.empty()) break;
      // Past the deadline the remaining batches are still taken from the queue, but recorded as
      // failed without calling the exporter, so the loop ends quickly.
      Error err = std::chrono::steady_clock::now() >= deadline
                      ? errors::New("the shutdown's time limit passed")
                      : Export(final_ctx, batch, deadline);
      if (err) {
        std::lock_guard lock(mu);
        if (!final_error) final_error = errors::Wrap(fmt::format("{} spans not exported: {}", batch.size(), err.Text()), err);
      }
    }
    // Comes last, because Shutdown reads final_error once this has been notified.
    stopped.Notify();
  }
};

batchSpanProcessor::batchSpanProcessor(interfaces::SpanExporterPtr exporter, const Context& ctx, BatchOptions options)
    : state_(std::make_shared<State>()) {
  state_->exporter = std::move(exporter);
  // With a batch size of 0 the queue would always count as full while TakeLocked returned nothing,
  // and Loop would spin without waiting.
  if (options.max_batch == 0) options.max_batch = 1;
  state_->options = options;
  state_->stop_deadline = std::chrono::steady_clock::now();
  auto [loop_ctx, abort] = ctx.WithCancel();
  state_->abort = abort;
  // The coroutine holds its own reference to the state and not the processor's address, so the
  // processor can be destroyed first.
  fiber::Spawn(fiber::StandbyLoop(), [state = state_, loop_ctx = loop_ctx] { state->Loop(loop_ctx); });
}

batchSpanProcessor::~batchSpanProcessor() {
  if (!shut_down_) (void)Shutdown(std::chrono::milliseconds(1000));
}

void batchSpanProcessor::End(interfaces::SpanRecord span) {
  std::shared_ptr<fiber::Event> ev;
  {
    std::lock_guard lock(state_->mu);
    // With the default max_queue, the span that finds 2048 waiting is dropped; those already
    // queued stay.
    if (state_->stopping || state_->queue.size() >= state_->options.max_queue) {
      state_->dropped.fetch_add(1);
      return;
    }
    state_->queue.push_back(std::move(span));
    if (state_->queue.size() < state_->options.max_batch) return;
    ev = state_->wake;
  }
  ev->Notify();  // a full batch goes out without waiting for the interval
}

uint64_t batchSpanProcessor::Dropped() const { return state_->dropped.load(); }

// Setting stopping and the deadline under one lock means Loop sees both or neither. The wait can
// last for the limit plus one more second after the abort, and a timeout there returns an error
// while the coroutine may still be running.
Error batchSpanProcessor::Shutdown(std::chrono::milliseconds limit) {
  shut_down_ = true;
  std::shared_ptr<fiber::Event> ev;
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
    state_->stop_deadline = std::chrono::steady_clock::now() + limit;
    ev = state_->wake;
  }
  ev->Notify();
  auto wait = [this](std::chrono::milliseconds d) {
    auto [wait_ctx, cancel] = Context::Background().WithTimeout(d);
    const bool stopped = state_->stopped.Wait(wait_ctx);
    cancel();
    return stopped;
  };
  if (!wait(limit)) {
    // An export begun before the shutdown is still running: end it.
    state_->abort();
    if (!wait(std::chrono::milliseconds(1000))) return errors::New("tracing: the span export did not stop in time");
  }
  state_->abort();  // releases the context's registration
  state_->ReportDropped(state_->dropped.load());
  std::lock_guard lock(state_->mu);
  return state_->final_error;
}

}  // namespace quillmar::tracing
