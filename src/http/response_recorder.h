#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "interfaces/http_server.h"

namespace quillmar::http {

/// A response writer that keeps the answer in memory, for testing handlers
/// without a connection. Like the server's writer, the first WriteHeader wins,
/// Write implies 200, the header is copied when the status is fixed and a
/// missing Content-Type is sniffed from the first write. It does not report
/// whether it has data, like a plain server writer seen from outside.
class ResponseRecorder final : public interfaces::HttpResponseWriterInterface, public interfaces::HttpFlusherInterface {
 public:
  interfaces::HttpHeaderMap& Header() override { return header_; }
  void WriteHeader(int status_code) override;
  Error Write(std::string_view data) override;
  Error Flush() override;

  /// The status written, 200 when only body bytes were written, 0 when nothing.
  int Code() const { return code_; }
  /// The header as it was when the status was fixed (the live map before that).
  const interfaces::HttpHeaderMap& SentHeader() const { return wrote_header_ ? sent_header_ : header_; }
  const std::string& Body() const { return body_; }
  bool Flushed() const { return flushed_; }
  int WriteHeaderCalls() const { return write_header_calls_; }

 private:
  interfaces::HttpHeaderMap header_;
  interfaces::HttpHeaderMap sent_header_;
  int code_ = 0;
  bool wrote_header_ = false;
  bool flushed_ = false;
  int write_header_calls_ = 0;
  std::string body_;
};

}  // namespace quillmar::http
