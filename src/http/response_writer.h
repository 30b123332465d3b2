#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "interfaces/http_server.h"

namespace quillmar::http {

/// Where a response's bytes go: one connection. Send blocks until the bytes are
/// written or the write failed (client gone, write time-out, server closed).
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  virtual Error Send(std::string data) = 0;
};

struct ResponseWriterOptions {
  /// The request method; a HEAD answer never carries body bytes.
  std::string method = "GET";
  /// The request's protocol minor version: 0 for HTTP/1.0, which cannot take chunks.
  int http_minor = 1;
  /// Whether the client asked to keep the connection open.
  bool keep_alive = true;
  /// Bytes held back before the answer starts streaming; an answer that fits
  /// goes out in one piece with Content-Length.
  size_t buffer_size = size_t{32} * 1024;
};

/// The server's response writer for one request.
///
/// Header() may change until the status is fixed; the header is copied when
/// WriteHeader (or the first Write, which implies 200) fixes the status, so
/// later changes are not sent. Body bytes are held until `buffer_size` is
/// reached or Flush is called; the answer then streams, with the declared
/// Content-Length when the handler set one, else in chunks (HTTP/1.0: until
/// the connection closes). A missing Content-Type is sniffed from the first
/// bytes. Used by the handler's thread only.
class ResponseWriter final : public interfaces::HttpResponseWriterInterface,
                             public interfaces::HttpFlusherInterface,
                             public interfaces::HttpAbortInterface,
                             public interfaces::ResponseWriterHasDataInterface {
 public:
  ResponseWriter(ResponseSink& sink, ResponseWriterOptions options);

  interfaces::HttpHeaderMap& Header() override { return header_; }
  void WriteHeader(int status_code) override;
  Error Write(std::string_view data) override;
  Error Flush() override;
  void Abort() override;
  bool HasResponseData() const override { return wrote_header_ || body_bytes_ > 0; }

  /// Ends the answer after the handler returned: sends what is held back and
  /// the end of the chunks. Returns whether the connection may carry another
  /// request (false when the answer could not be framed or sent completely).
  bool Finish();

  int Status() const { return status_; }
  /// Whether any byte has gone to the sink.
  bool Committed() const { return committed_; }

 private:
  enum class Framing { Length, Chunked, UntilClose };

  Error Commit(bool final_piece);
  Error SendBody(std::string_view data);
  std::string SerializeHead(const interfaces::HttpHeaderMap& header, int status) const;

  ResponseSink& sink_;
  ResponseWriterOptions options_;
  interfaces::HttpHeaderMap header_;
  interfaces::HttpHeaderMap sent_header_;  // the copy taken when the status was fixed
  int status_ = 0;
  bool wrote_header_ = false;
  bool committed_ = false;
  bool close_after_ = false;
  bool aborted_ = false;
  Framing framing_ = Framing::Length;
  int64_t declared_length_ = -1;  // from a Content-Length the handler set
  uint64_t body_bytes_ = 0;       // accepted from the handler
  std::string buffer_;
  Error failed_;
};

/// The error of a Write beyond a declared Content-Length.
Error ErrContentLength();
/// The error of a Write for a status that takes no body (1xx, 204, 304).
Error ErrBodyNotAllowed();

}  // namespace quillmar::http
