/*
 * Turns a handler's status, header and body pieces into HTTP/1.1 bytes for one connection.
 * WriteHeader fixes the status; Write then counts and collects body bytes until a full buffer, a
 * Flush or Finish leads to Commit, which picks the framing and sends the head with whatever is
 * held. Later pieces go through SendBody in that same framing. A failed send or an abort is kept
 * in failed_, and from then on Write and Flush return it without sending. Finish comes last, and
 * its result tells whether the connection can be reused.
 */
#include "http/response_writer.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "common/log.h"
#include "http/http_time.h"
#include "http/sniff.h"
#include "http/status.h"

namespace quillmar::http {

namespace {

bool IsTokenByte(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool ValidFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!IsTokenByte(c)) return false;
  }
  return true;
}

// A value may not break the header block: line breaks become blanks.
std::string CleanFieldValue(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  size_t start = out.find_first_not_of(" \t");
  if (start == std::string::npos) return {};
  size_t end = out.find_last_not_of(" \t");
  return out.substr(start, end - start + 1);
}

bool ParseLength(std::string_view text, int64_t& out) {
  // At most 18 digits keeps the value below 10^18, so the sum cannot overflow int64_t. Signs and
  // blanks are refused too.
  if (text.empty() || text.size() > 18) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// Compares whole list items without regard to ASCII case, so "Keep-Alive, Close" holds the token
// "close" but "closed" does not.
bool HasToken(const interfaces::HttpHeaderMap& header, std::string_view name, std::string_view token) {
  const auto* values = header.GetValues(name);
  if (!values) return false;
  for (const auto& value : *values) {
    std::string_view rest = value;
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      std::string_view part = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
      while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
      if (part.size() != token.size()) continue;
      bool same = true;
      for (size_t i = 0; i < part.size() && same; ++i) {
        char a = part[i], b = token[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        same = a == b;
      }
      if (same) return true;
    }
  }
  return false;
}

// The size line is in hex: 26 bytes give "1a". Empty data would yield "0" and a blank line, which
// ends the body, so callers check for empty data first.
std::string Chunk(std::string_view data) { return fmt::format("{:x}\r\n", data.size()) + std::string(data) + "\r\n"; }

}  // namespace

Error ErrContentLength() {
  static const Error kErr = errors::New("http: wrote more than the declared Content-Length");
  return kErr;
}

Error ErrBodyNotAllowed() {
  static const Error kErr = errors::New("http: request method or response status code does not allow body");
  return kErr;
}

ResponseWriter::ResponseWriter(ResponseSink& sink, ResponseWriterOptions options)
    : sink_(sink), options_(std::move(options)) {}

void ResponseWriter::WriteHeader(int status_code) {
  if (wrote_header_) {
    log::Print("http: superfluous response.WriteHeader call");
    return;
  }
  if (status_code < 100 || status_code > 999) {
    log::Printf("http: invalid WriteHeader code {}", status_code);
    status_code = 500;
  }
  wrote_header_ = true;
  status_ = status_code;
  sent_header_ = header_;
  if (sent_header_.Has("Content-Length")) {
    std::string cl = sent_header_.Get("Content-Length");
    int64_t v = 0;
    if (ParseLength(cl, v)) {
      declared_length_ = v;
    } else {
      log::Printf("http: invalid Content-Length of \"{}\"", cl);
      // Without it the answer is framed as if no length had been declared.
      sent_header_.Del("Content-Length");
    }
  }
}

Error ResponseWriter::Write(std::string_view data) {
  if (failed_) return failed_;
  if (!wrote_header_) WriteHeader(200);
  if (data.empty()) return {};
  if (!BodyAllowedForStatus(status_)) return ErrBodyNotAllowed();
  // An oversized write is refused whole and not counted: with 10 declared and 8 accepted, 3 more
  // bytes fail but 2 still pass.
  if (declared_length_ >= 0 && body_bytes_ + data.size() > static_cast<uint64_t>(declared_length_)) {
    return ErrContentLength();
  }
  body_bytes_ += data.size();
  // Counted but not kept, so Finish can still state the length of the body that HEAD leaves out.
  if (options_.method == "HEAD") return {};
  buffer_.append(data);
  if (buffer_.size() < options_.buffer_size) return {};
  if (!committed_) return Commit(false);
  std::string piece = std::move(buffer_);
  buffer_.clear();
  return SendBody(piece);
}

Error ResponseWriter::Flush() {
  if (failed_) return failed_;
  if (!wrote_header_) WriteHeader(200);
  if (!committed_) return Commit(false);
  if (buffer_.empty()) return {};
  std::string piece = std::move(buffer_);
  buffer_.clear();
  return SendBody(piece);
}

void ResponseWriter::Abort() {
  if (aborted_) return;
  aborted_ = true;
  // The head goes out with open framing (chunks, or the declared length), never completed.
  if (wrote_header_ && !committed_ && !failed_) (void)Commit(false);
  if (committed_ && !failed_ && !buffer_.empty()) {
    std::string piece = std::move(buffer_);
    buffer_.clear();
    (void)SendBody(piece);
  }
  // Makes later Write and Flush calls fail; an earlier send error is kept instead.
  if (!failed_) failed_ = errors::New("http: answer aborted by its handler");
}

Error ResponseWriter::Commit(bool final_piece) {
  interfaces::HttpHeaderMap h = sent_header_;
  const bool head = options_.method == "HEAD";
  const bool body_allowed = BodyAllowedForStatus(status_);
  // The framing is chosen below, so a value set by the handler could contradict the bytes sent.
  h.Del("Transfer-Encoding");
  if (!h.Has("Content-Type") && body_allowed && !buffer_.empty()) h.Set("Content-Type", DetectContentType(buffer_));
  if (!h.Has("Date")) h.Set("Date", FormatHttpTime(std::chrono::system_clock::now()));

  bool close = !options_.keep_alive || HasToken(sent_header_, "Connection", "close");
  framing_ = Framing::Length;
  if (!body_allowed) {
    // A 304 may state the length the full answer would have; the other bodiless statuses may not
    // carry one.
    if (status_ != 304) h.Del("Content-Length");
  } else if (final_piece) {
    // A HEAD answer for which the handler wrote nothing gets no length, since 0 could be untrue
    // for the matching GET.
    if (declared_length_ < 0 && (!head || body_bytes_ > 0)) h.Set("Content-Length", std::to_string(body_bytes_));
  } else if (declared_length_ < 0 && !head) {
    if (options_.http_minor >= 1) {
      framing_ = Framing::Chunked;
      h.Set("Transfer-Encoding", "chunked");
    } else {
      framing_ = Framing::UntilClose;
      close = true;
    }
  }
  if (close) {
    h.Set("Connection", "close");
    close_after_ = true;
  } else if (options_.http_minor == 0) {
    // HTTP/1.0 clients expect a close unless told otherwise.
    h.Set("Connection", "keep-alive");
  }

  std::string out = SerializeHead(h, status_);
  if (framing_ == Framing::Chunked) {
    if (!buffer_.empty()) out += Chunk(buffer_);
  } else {
    out += buffer_;
  }
  buffer_.clear();
  // Set before sending, so that a failed send can never lead to a second head.
  committed_ = true;
  if (Error err = sink_.Send(std::move(out))) {
    failed_ = err;
    return err;
  }
  return {};
}

Error ResponseWriter::SendBody(std::string_view data) {
  if (data.empty()) return {};
  Error err = sink_.Send(framing_ == Framing::Chunked ? Chunk(data) : std::string(data));
  if (err) failed_ = err;
  return err;
}

std::string ResponseWriter::SerializeHead(const interfaces::HttpHeaderMap& header, int status) const {
  std::string reason = StatusText(status);
  if (reason.empty()) reason = fmt::format("status code {}", status);
  std::string out = fmt::format("HTTP/1.1 {:03d} {}\r\n", status, reason);
  for (const auto& [name, values] : header) {
    // A name that is empty or holds a blank, colon or line break would corrupt the head, so the
    // whole field is left out.
    if (!ValidFieldName(name)) continue;
    for (const auto& value : values) {
      out += name;
      out += ": ";
      out += CleanFieldValue(value);
      out += "\r\n";
    }
  }
  out += "\r\n";
  return out;
}

bool ResponseWriter::Finish() {
  if (aborted_) return false;
  if (!wrote_header_) WriteHeader(200);
  if (!committed_) {
    Commit(true);
  } else if (!failed_) {
    if (!buffer_.empty()) {
      std::string piece = std::move(buffer_);
      buffer_.clear();
      SendBody(piece);
    }
    if (!failed_ && framing_ == Framing::Chunked) {
      if (Error err = sink_.Send("0\r\n\r\n")) failed_ = err;
    }
  }
  const bool head = options_.method == "HEAD";
  // With 10 bytes declared and 7 written, the client would take the start of the next answer as
  // the missing 3, so the connection must not be reused.
  bool short_body = declared_length_ >= 0 && !head && BodyAllowedForStatus(status_) &&
                    body_bytes_ != static_cast<uint64_t>(declared_length_);
  return !failed_ && !close_after_ && framing_ != Framing::UntilClose && !short_body;
}

}  // namespace quillmar::http
