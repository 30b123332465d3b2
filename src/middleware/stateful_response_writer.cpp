/*
 * Creates the writers that remember whether an answer has begun, either on the heap for a caller
 * or around each call of a handler.
 */
#include "middleware/stateful_response_writer.h"

#include <utility>

namespace quillmar::middleware {

std::unique_ptr<StatefulResponseWriter> NewResponseWriter(interfaces::HttpResponseWriterInterface& parent) {
  return std::make_unique<StatefulResponseWriter>(parent);
}

interfaces::HttpHandler WithStatefulWriter(interfaces::HttpHandler next) {
  return [next = std::move(next)](interfaces::HttpResponseWriterInterface& w,
                                  const interfaces::HttpServerRequestInterface& r) {
    // Lives on the stack for this one call, so the handler must not keep a reference to it.
    StatefulResponseWriter stateful(w);
    next(stateful, r);
  };
}

}  // namespace quillmar::middleware
