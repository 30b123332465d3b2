/*
 * Puts a fresh state-tracking writer between a handler and the writer it was given, so each
 * request starts with nothing marked as sent.
 */
#include "middleware/response_writer.h"

#include <utility>

namespace quillmar::middleware {

std::unique_ptr<ResponseWriter> NewResponseWriter(interfaces::HttpResponseWriterInterface& parent) {
  return std::make_unique<ResponseWriter>(parent);
}

interfaces::HttpHandler WithStatefulWriter(interfaces::HttpHandler next) {
  return [next = std::move(next)](interfaces::HttpResponseWriterInterface& w,
                                  const interfaces::HttpServerRequestInterface& r) {
    // Lives on this call's stack, so the handler must not keep a reference to it after returning.
    ResponseWriter stateful(w);
    next(stateful, r);
  };
}

}  // namespace quillmar::middleware
