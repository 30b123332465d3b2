#pragma once
// A loopback HTTP service for the client tests: Beast reads each request, the
// test's handler answers on the raw socket (so it can stall, chunk or cut an
// answer). One thread per connection; connections are counted.

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillmar::test_upstream {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Request = beast::http::request<beast::http::string_body>;

/// Writes raw bytes; false once the peer has gone.
inline bool Send(tcp::socket& socket, std::string_view bytes) {
  boost::system::error_code ec;
  asio::write(socket, asio::buffer(bytes.data(), bytes.size()), ec);
  return !ec;
}

/// A complete answer with Content-Length.
inline bool Reply(tcp::socket& socket, int status, std::string_view body,
                  const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  return Send(socket, head) && Send(socket, body);
}

class Upstream {
 public:
  /// Answers one request; returning false closes the connection.
  using Handler = std::function<bool(const Request&, tcp::socket&)>;

  explicit Upstream(Handler handler) : handler_(std::move(handler)), acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    accept_thread_ = std::thread([this] { AcceptLoop(); });
  }

  ~Upstream() {
    stopping_ = true;
    boost::system::error_code ec;
    {
      // A blocked accept() does not see close(): wake it with a connection.
      tcp::socket waker(io_);
      waker.connect(acceptor_.local_endpoint(), ec);
    }
    accept_thread_.join();
    acceptor_.close(ec);
    {
      std::lock_guard lock(mu_);
      for (tcp::socket* s : open_) s->shutdown(tcp::socket::shutdown_both, ec);
    }
    for (std::thread& t : connections_) t.join();
  }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  int Accepted() const { return accepted_; }
  int MostAtOnce() const { return most_at_once_; }
  int Requests() const { return requests_; }
  /// The request targets seen, in order.
  std::vector<std::string> Targets() const {
    std::lock_guard lock(mu_);
    return targets_;
  }

 private:
  void AcceptLoop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      ++accepted_;
      std::lock_guard lock(mu_);
      connections_.emplace_back([this, s = std::move(socket)]() mutable { Serve(s); });
    }
  }

  void Serve(tcp::socket& socket) {
    {
      std::lock_guard lock(mu_);
      open_.push_back(&socket);
      ++at_once_;
      most_at_once_ = std::max(most_at_once_.load(), at_once_);
    }
    beast::flat_buffer buffer;
    for (;;) {
      Request request;
      boost::system::error_code ec;
      beast::http::read(socket, buffer, request, ec);
      if (ec || stopping_) break;
      ++requests_;
      {
        std::lock_guard lock(mu_);
        targets_.emplace_back(request.target());
      }
      if (!handler_(request, socket)) break;
    }
    std::lock_guard lock(mu_);
    --at_once_;
    open_.erase(std::find(open_.begin(), open_.end(), &socket));
    boost::system::error_code ec;
    socket.close(ec);
  }

  Handler handler_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread accept_thread_;
  mutable std::mutex mu_;
  std::vector<std::thread> connections_;
  std::vector<tcp::socket*> open_;
  std::vector<std::string> targets_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> requests_{0};
  int at_once_ = 0;
  std::atomic<int> most_at_once_{0};
};

/// A port with nothing listening on it (bound, then closed).
inline int ClosedPort() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  int port = a.local_endpoint().port();
  a.close();
  return port;
}

}  // namespace quillmar::test_upstream
