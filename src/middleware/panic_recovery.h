#pragma once

#include "interfaces/http_server.h"

namespace quillmar::middleware {

/// Router-wide middleware that keeps one failing handler from taking the
/// server down. Stateless.
class PanicRecoverMiddleware final {
 public:
  /// Calls `next`; if it throws, prints "panic occurred : <what> <stack>" to
  /// standard output (no line break) and answers on the writer it was given
  /// 500 with {"error":"There was an internal server error"}. When a status had
  /// already gone out, the JSON follows whatever was written.
  interfaces::HttpHandler Recovery(interfaces::HttpHandler next) const;
};

}  // namespace quillmar::middleware
