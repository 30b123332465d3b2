#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "interfaces/app_modules.h"
#include "interfaces/http_server.h"

namespace quillmar::middleware {

/// Router-wide middleware that reports how long each request took.
class ExecutionTimeMiddleware final {
 public:
  explicit ExecutionTimeMiddleware(std::shared_ptr<interfaces::DebugLoggerInterface> debugger)
      : Debugger(std::move(debugger)) {}

  /// After `next` returns, writes "Request execution took <duration> <path>"
  /// through the debug logger; nothing when `next` throws.
  interfaces::HttpHandler CalculateDuration(interfaces::HttpHandler next) const;

  std::shared_ptr<interfaces::DebugLoggerInterface> Debugger;
};

/// A duration as "1.502ms", "350µs", "2.5s", "1m30s", "1h0m0s", "0s": the
/// largest fitting unit below a second, else hours, minutes and seconds, with
/// trailing zero decimals dropped.
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace quillmar::middleware
