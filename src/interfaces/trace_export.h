#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"

namespace quillmar::interfaces {

/// One finished span: ids in lower-case hexadecimal (trace 32 digits, span 16;
/// no parent: empty).
struct SpanRecord {
  std::string trace_id;
  std::string span_id;
  std::string parent_span_id;
  std::string name;
  std::chrono::system_clock::time_point start;
  std::chrono::system_clock::time_point end;
  bool failed = false;
};

/// Sends finished spans to a trace service. Blocks (suspends a coroutine)
/// until the service has answered or `ctx` ends; fails when the batch was not
/// accepted. Called by one exporting task at a time.
class SpanExporterInterface {
 public:
  virtual ~SpanExporterInterface() = default;
  virtual Error ExportSpans(const Context& ctx, const std::vector<SpanRecord>& spans) = 0;
};
using SpanExporterPtr = std::shared_ptr<SpanExporterInterface>;

/// Builds the exporter to the trace service of `project`; fails when the
/// project is unusable or no credentials can be found. Thread-safe.
class SpanExporterFactoryInterface {
 public:
  virtual ~SpanExporterFactoryInterface() = default;
  virtual Result<SpanExporterPtr> NewSpanExporter(const Context& ctx, std::string_view project) const = 0;
};

}  // namespace quillmar::interfaces
