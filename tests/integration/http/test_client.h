/*
 * Speaks HTTP over a loopback TCP connection with hand-written bytes and parses what comes back.
 * Request text goes out through Send, and Read takes one response off the front of a receive
 * buffer. Bytes beyond that response stay in the buffer, which is how pipelined answers are read
 * one by one; ClosedWithin adds to the same buffer. Failures show up as return values, not
 * exceptions, when connecting, sending or waiting for data.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/normalize.h"

namespace quillmar::testing {

/// A port that was free a moment ago.
inline int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero-initialised, so the port is 0 and bind lets the kernel choose one; getsockname then tells
  // which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;  // canonical names, last value
  std::string body;
  bool chunked = false;
  std::string Header(const std::string& name) const {
    // The name passes through the same function as the stored keys. A missing header and an empty
    // one both give "".
    auto it = headers.find(CanonicalHeaderKey(name));
    return it == headers.end() ? std::string() : it->second;
  }
};

/// One client connection speaking raw HTTP/1.1, so tests control every byte.
class RawConnection {
 public:
  // A failed connect leaves fd_ at -1, to be asked through Connected(). The timeout limits each
  // wait for data, not a whole response.
  explicit RawConnection(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10)) : timeout_(timeout) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawConnection() { Close(); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool Connected() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Ends only the sending direction; answers can still be received.
  void ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

  bool Send(const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed connection into an error instead of a SIGPIPE that would kill the test process.
      ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  /// Reads one response; nullopt when the connection ended or timed out first.
  std::optional<Response> Read(bool head_request = false) {
    Response r;
    size_t end;
    // An earlier read may have left this response in the buffer already, so the socket is used
    // only when the header is incomplete.
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return std::nullopt;
    }
    std::string head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    size_t line_end = head.find("\r\n");
    std::string status_line = head.substr(0, line_end);
    // "HTTP/1.1 200" has 12 characters, with the status code at offset 9.
    if (status_line.size() < 12) return std::nullopt;
    r.status = std::stoi(status_line.substr(9, 3));
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t next = head.find("\r\n", pos);
      if (next == std::string::npos) next = head.size();
      std::string line = head.substr(pos, next - pos);
      size_t colon = line.find(':');
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers[CanonicalHeaderKey(line.substr(0, colon))] = value;
      pos = next + 2;
    }
    // These responses have no body, whatever their headers declare.
    if (head_request || r.status == 204 || r.status == 304 || r.status / 100 == 1) return r;
    if (r.Header("Transfer-Encoding") == "chunked") {
      r.chunked = true;
      while (true) {
        size_t le;
        while ((le = buf_.find("\r\n")) == std::string::npos) {
          if (!Fill()) return std::nullopt;
        }
        // Chunk sizes are hexadecimal: "320" means 800 bytes.
        size_t size = std::stoul(buf_.substr(0, le), nullptr, 16);
        buf_.erase(0, le + 2);
        // The extra two bytes are the line break after the data. For the final chunk of size 0
        // they are the blank line that ends the body.
        while (buf_.size() < size + 2) {
          if (!Fill()) return std::nullopt;
        }
        r.body += buf_.substr(0, size);
        buf_.erase(0, size + 2);
        if (size == 0) break;
      }
    } else if (!r.Header("Content-Length").empty()) {
      size_t size = std::stoul(r.Header("Content-Length"));
      while (buf_.size() < size) {
        if (!Fill()) return std::nullopt;
      }
      r.body = buf_.substr(0, size);
      buf_.erase(0, size);
    } else {
      // With no length given, the body runs until Fill fails.
      while (Fill()) {
      }
      r.body = std::move(buf_);
      // A moved-from string has no specified content.
      buf_.clear();
    }
    return r;
  }

  /// Whether the server closed the connection (end of stream or reset) within `wait`.
  bool ClosedWithin(std::chrono::milliseconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      // At least 1 ms, because a negative timeout would make poll wait forever.
      if (::poll(&p, 1, std::max(left, 1)) <= 0) continue;
      char c[4096];
      ssize_t n = ::recv(fd_, c, sizeof c, 0);
      if (n <= 0) return true;
      // Data is no sign of closing; it is kept for a later Read.
      buf_.append(c, static_cast<size_t>(n));
    }
    return false;
  }

 private:
  // Waits for data and appends one batch. A timeout, a close and an error all give false.
  bool Fill() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout_.count())) <= 0) return false;
    char c[65536];
    ssize_t n = ::recv(fd_, c, sizeof c, 0);
    if (n <= 0) return false;
    buf_.append(c, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::chrono::milliseconds timeout_;
  std::string buf_;
};

inline std::string Get(const std::string& path, const std::string& extra_headers = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n" + extra_headers + "\r\n";
}

}  // namespace quillmar::testing
