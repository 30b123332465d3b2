#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "common/context.h"
#include "common/fiber.h"
#include "interfaces/trace_export.h"

namespace quillmar::tracing {

struct BatchOptions {
  /// Spans waiting for export; beyond this new spans are dropped and counted.
  size_t max_queue = 2048;
  /// Spans per export request.
  size_t max_batch = 256;
  /// How long a span waits for a batch to fill.
  std::chrono::milliseconds interval{5000};
  /// The limit of one export request.
  std::chrono::milliseconds export_timeout{30000};
};

/// Collects finished spans off the request path and exports them in batches
/// from one coroutine on the standby loop: when a batch is full, when the
/// interval has passed, and at Shutdown, which exports everything still queued.
/// A failed export is logged and its spans are dropped (no retry piles up).
/// End never blocks. Safe from any number of threads.
class batchSpanProcessor {
 public:
  /// Export stops when `ctx` ends.
  batchSpanProcessor(interfaces::SpanExporterPtr exporter, const Context& ctx, BatchOptions options = {});
  /// Shuts down when that has not happened yet, waiting at most a second.
  ~batchSpanProcessor();
  batchSpanProcessor(const batchSpanProcessor&) = delete;
  batchSpanProcessor& operator=(const batchSpanProcessor&) = delete;

  void End(interfaces::SpanRecord span);

  /// Exports what is queued and stops the exporting coroutine; waits until it
  /// has, at most `limit`. Later spans are dropped. The first failure of the
  /// final exports is returned.
  Error Shutdown(std::chrono::milliseconds limit);

  /// Spans dropped because the queue was full or the processor stopped.
  uint64_t Dropped() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  bool shut_down_ = false;
};

}  // namespace quillmar::tracing
