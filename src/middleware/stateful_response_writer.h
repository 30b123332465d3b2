#pragma once

#include <memory>
#include <string_view>

#include "common/error.h"
#include "interfaces/http_server.h"

namespace quillmar::middleware {

/// Passes everything to the writer it wraps and remembers whether a status or
/// body bytes went through (even when the write itself failed); setting
/// headers alone does not count. Made per request and used by its handler only.
class StatefulResponseWriter final : public interfaces::ResponseWriterInterface,
                                     public interfaces::HttpAbortInterface,
                                     public interfaces::HttpFlusherInterface {
 public:
  explicit StatefulResponseWriter(interfaces::HttpResponseWriterInterface& parent) : parent_(parent) {}

  interfaces::HttpHeaderMap& Header() override { return parent_.Header(); }
  Error Write(std::string_view data) override {
    done_ = true;
    return parent_.Write(data);
  }
  void WriteHeader(int status_code) override {
    done_ = true;
    parent_.WriteHeader(status_code);
  }
  bool HasResponseData() const override { return done_; }
  /// Sends what the wrapped writer holds back, when it holds anything back.
  Error Flush() override {
    if (auto* flusher = dynamic_cast<interfaces::HttpFlusherInterface*>(&parent_)) return flusher->Flush();
    return {};
  }
  void Abort() override {
    done_ = true;
    if (auto* abort = dynamic_cast<interfaces::HttpAbortInterface*>(&parent_)) abort->Abort();
  }

 private:
  interfaces::HttpResponseWriterInterface& parent_;
  bool done_ = false;
};

/// A new stateful writer over `parent`, which must outlive it.
std::unique_ptr<StatefulResponseWriter> NewResponseWriter(interfaces::HttpResponseWriterInterface& parent);

/// Wraps a handler so that it is called with a new stateful writer per request.
interfaces::HttpHandler WithStatefulWriter(interfaces::HttpHandler next);

}  // namespace quillmar::middleware
