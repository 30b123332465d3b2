// The connection machinery on Boost.Beast. Beast and Asio stay in this file.
#include "http/server.h"

#include "http/io_loops.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/fiber.h"
#include "common/fiber_loop.h"
#include "common/log.h"
#include "http/request_target.h"
#include "http/response_writer.h"
#include "http/status.h"

namespace quillmar::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

Error ErrServerClosed() {
  static const Error kErr = errors::New("http: Server closed");
  return kErr;
}

namespace {

// How long a closing connection keeps reading what the client still sends, so
// that our last answer is not destroyed by a reset.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr size_t kBackgroundReadBytes = 4096;

class serverRequest final : public interfaces::HttpServerRequestInterface {
 public:
  std::string method;
  std::string path;
  std::string raw_path;
  std::string raw_query;
  std::string request_uri;
  interfaces::HttpHeaderList headers;
  std::string body;
  interfaces::HttpPathVars path_vars;
  std::string remote_address;
  Context ctx = Context::Background();

  const std::string& Method() const override { return method; }
  const std::string& Path() const override { return path; }
  const std::string& RawQuery() const override { return raw_query; }
  const interfaces::HttpHeaderList& Headers() const override { return headers; }
  const std::string& Body() const override { return body; }
  const interfaces::HttpPathVars& PathVars() const override { return path_vars; }
  const std::string& RemoteAddress() const override { return remote_address; }
  const Context& GetContext() const override { return ctx; }
  const std::string& RawPath() const override { return raw_path; }
  const std::string& RequestURI() const override { return request_uri; }
};

bool ParseTarget(std::string_view target, serverRequest& out) {
  out.request_uri = std::string(target);
  auto parsed = ParseRequestTarget(target);
  if (!parsed) return false;
  out.path = std::move(parsed->path);
  out.raw_path = std::move(parsed->raw_path);
  out.raw_query = std::move(parsed->raw_query);
  return true;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Beast keeps each header line in 16-bit offsets and throws std::length_error
// from inside the read for a name or value of 64 KB or more; here such a line
// ends the read like any head over the limit (431).
class requestParser final : public bhttp::request_parser<bhttp::string_body> {
 private:
  void on_field_impl(bhttp::field name, beast::string_view name_string, beast::string_view value,
                     beast::error_code& ec) override {
    try {
      get().insert(name, name_string, value);
    } catch (const std::length_error&) {
      ec = bhttp::error::header_limit;
    }
  }
};

std::string SimpleResponse(int code, std::string_view text) {
  std::string body = fmt::format("{} {}", code, StatusText(code));
  if (!text.empty()) body = std::string(text);
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: {}\r\n\r\n{}",
      code, StatusText(code), body.size(), body);
}

}  // namespace

class session;

class Server::Impl {
 public:
  Impl(ServerOptions options, interfaces::HttpHandler handler);
  ~Impl();

  Result<int> Listen();
  Error Serve();
  Error Shutdown();

  void RunIo(asio::io_context& loop);
  void DoAccept();
  void OnAccept(beast::error_code ec, tcp::socket socket);
  void Forget(session* s) {
    std::lock_guard lock(mu);
    sessions.erase(s);
    if (sessions.empty()) cv.notify_all();
  }
  bool Closed() {
    std::lock_guard lock(mu);
    return closed;
  }

  const ServerOptions opts;
  const interfaces::HttpHandler handler;

  // Declared before the loops so that sessions destroyed with them can still unregister.
  std::mutex mu;
  std::condition_variable cv;
  bool listening = false;
  bool serving = false;
  bool closed = false;
  int port = 0;
  std::unordered_map<session*, std::weak_ptr<session>> sessions;

  // One loop per I/O thread: a connection and its request coroutines stay on
  // the thread that accepted them, so nothing of a request hops threads.
  std::unique_ptr<IoLoops> own_loops;
  std::vector<asio::io_context*> loops;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> io_threads;
  size_t next_loop = 0;
  tcp::acceptor acceptor;
  asio::steady_timer retry_timer;
  std::chrono::milliseconds accept_delay{0};
};

/// One connection, served by one coroutine on its loop: read a request, run
/// the handler in the same coroutine, write the answer, repeat. Timers and the
/// watch for a vanishing client are plain handlers on the same loop.
class session final : public std::enable_shared_from_this<session>, public ResponseSink {
 public:
  session(Server::Impl& srv, tcp::socket socket)
      : srv_(srv),
        socket_(std::move(socket)),
        read_timer_(socket_.get_executor()),
        write_timer_(socket_.get_executor()) {
    beast::error_code ec;
    auto ep = socket_.remote_endpoint(ec);
    if (!ec) remote_ = fmt::format("{}:{}", ep.address().to_string(), ep.port());
  }

  ~session() override {
    if (cancel_request_) cancel_request_();
    srv_.Forget(this);
  }

  void Start() {
    fiber::Spawn(socket_.get_executor(), [self = shared_from_this()] { self->Run(); });
  }

  /// Closes the connection now (server shutdown).
  void CloseFromOutside(const std::shared_ptr<std::promise<void>>& done) {
    asio::post(socket_.get_executor(), [self = shared_from_this(), done] {
      self->Close();
      done->set_value();
    });
  }

  // ResponseSink: called by the handler, in this connection's coroutine.
  Error Send(std::string data) override {
    if (!fiber::InCoroutine()) return SendFromThread(std::move(data));
    if (closed_) {
      return errors::New(
          fmt::format("write tcp {}: {}", remote_, beast::error_code(asio::error::not_connected).message()));
    }
    ArmWriteTimer();
    beast::error_code ec;
    {
      fiber::Suspension suspended;
      asio::async_write(socket_, asio::buffer(data), suspended.Yield()[ec]);
    }
    write_timer_.cancel();
    if (ec) return errors::New(fmt::format("write tcp {}: {}", remote_, ec.message()));
    return {};
  }

 private:
  // A handler that hands its writing to another thread: the write still runs
  // on this connection's loop, and that thread waits for it.
  Error SendFromThread(std::string data) {
    auto done = std::make_shared<std::promise<beast::error_code>>();
    auto result = done->get_future();
    auto buf = std::make_shared<std::string>(std::move(data));
    asio::post(socket_.get_executor(), [self = shared_from_this(), buf, done] {
      if (self->closed_) {
        done->set_value(asio::error::not_connected);
        return;
      }
      self->ArmWriteTimer();
      asio::async_write(self->socket_, asio::buffer(*buf), [self, buf, done](beast::error_code ec, size_t) {
        self->write_timer_.cancel();
        done->set_value(ec);
      });
    });
    beast::error_code ec = result.get();
    if (ec) return errors::New(fmt::format("write tcp {}: {}", remote_, ec.message()));
    return {};
  }

  // The connection's coroutine. Whatever a step throws ends this connection
  // only and never reaches the I/O thread, which serves every other one.
  void Run() {
    try {
      Serve();
    } catch (const boost::context::detail::forced_unwind&) {
      throw;
    } catch (const std::exception& e) {
      log::Printf("http: connection {} dropped: {}", remote_, e.what());
    } catch (...) {
      log::Printf("http: connection {} dropped: unknown exception", remote_);
    }
    Close();
  }

  void Serve() {
    for (;;) {
      if (closed_) return;
      // After the client's end of stream no further bytes will come (and the
      // socket would not report that end a second time).
      if (srv_.Closed() || (peer_eof_ && buffer_.size() == 0)) return;
      std::shared_ptr<serverRequest> request;
      ResponseWriterOptions options;
      if (!ReadRequest(request, options)) return;

      StartBackgroundRead();
      bool reusable = RunHandler(*request, options);
      if (cancel_request_) {
        cancel_request_();
        cancel_request_ = nullptr;
      }
      if (closed_) return;
      if (!reusable || peer_reset_ || srv_.Closed()) {
        LingeringClose();
        return;
      }
      if (bg_reading_) {
        // Stop watching for a vanishing client; the next request may already be buffered.
        beast::error_code ignored;
        socket_.cancel(ignored);
        bg_done_->Wait();
      }
      if (closed_ || peer_reset_) return;
    }
  }

  // Reads the next request; false when the connection ends (answered or not).
  bool ReadRequest(std::shared_ptr<serverRequest>& request, ResponseWriterOptions& options) {
    parser_.emplace();
    parser_->body_limit(srv_.opts.max_body_bytes);
    parser_->header_limit(srv_.opts.max_header_bytes);
    ArmTimer(read_timer_, srv_.opts.read_timeout);
    beast::error_code ec;
    {
      fiber::Suspension suspended;
      bhttp::async_read_header(socket_, buffer_, *parser_, suspended.Yield()[ec]);
    }
    if (ec) return OnReadError(ec);
    auto& head = parser_->get();
    bool has_body = parser_->chunked() || parser_->content_length().value_or(0) > 0;
    if (has_body && head.version() >= 11 && beast::iequals(head[bhttp::field::expect], "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      fiber::Suspension suspended;
      asio::async_write(socket_, asio::buffer(kContinue), suspended.Yield()[ec]);
      if (ec) return false;
    }
    {
      fiber::Suspension suspended;
      bhttp::async_read(socket_, buffer_, *parser_, suspended.Yield()[ec]);
    }
    if (ec) return OnReadError(ec);
    read_timer_.cancel();
    auto msg = parser_->release();
    parser_.reset();

    request = std::make_shared<serverRequest>();
    auto target = msg.target();
    if (!ParseTarget(std::string_view(target.data(), target.size()), *request)) {
      AnswerAndClose(400, "");
      return false;
    }
    if (msg.version() >= 11 && msg.find(bhttp::field::host) == msg.end()) {
      AnswerAndClose(400, "400 Bad Request: missing required Host header");
      return false;
    }
    auto method = msg.method_string();
    request->method = Upper(std::string_view(method.data(), method.size()));
    request->headers.reserve(static_cast<size_t>(std::distance(msg.begin(), msg.end())));
    for (const auto& field : msg) {
      auto name = field.name_string();
      auto value = field.value();
      request->headers.emplace_back(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
    }
    request->body = std::move(msg.body());
    request->remote_address = remote_;
    auto [ctx, cancel] = Context::Background().WithCancel();
    request->ctx = ctx;
    cancel_request_ = cancel;

    options.method = request->method;
    options.http_minor = static_cast<int>(msg.version() % 10);
    options.keep_alive = msg.keep_alive();
    options.buffer_size = srv_.opts.response_buffer_bytes;
    return true;
  }

  bool RunHandler(const serverRequest& request, const ResponseWriterOptions& options) {
    ResponseWriter writer(*this, options);
    try {
      srv_.handler(writer, request);
      return writer.Finish();
    } catch (const boost::context::detail::forced_unwind&) {
      throw;
    } catch (const std::exception& e) {
      log::Printf("http: panic serving {}: {}", remote_, e.what());
    } catch (...) {
      log::Printf("http: panic serving {}: unknown exception", remote_);
    }
    return false;
  }

  // Closes the connection when `timer` runs out without being cancelled or re-armed.
  void ArmTimer(asio::steady_timer& timer, std::chrono::milliseconds after) {
    timer.expires_after(after);
    timer.async_wait([self = shared_from_this(), &timer](beast::error_code ec) {
      if (ec || timer.expiry() > asio::steady_timer::clock_type::now()) return;
      self->Close();
    });
  }
  void ArmWriteTimer() { ArmTimer(write_timer_, srv_.opts.write_timeout); }

  // Always false: the connection ends here.
  bool OnReadError(beast::error_code ec) {
    read_timer_.cancel();
    if (closed_) return false;
    if (ec == bhttp::error::body_limit) {
      AnswerAndClose(413, "");
    } else if (ec == bhttp::error::header_limit) {
      AnswerAndClose(431, "");
    } else if (ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category() &&
               ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
      AnswerAndClose(400, "");
    }
    return false;
  }

  // While the handler runs, watches the client: its end of stream or a reset
  // cancels the request's context. Bytes that arrive are kept for the next request.
  void StartBackgroundRead() {
    if (peer_eof_) return;
    bg_reading_ = true;
    bg_done_ = std::make_shared<fiber::Event>();
    socket_.async_read_some(buffer_.prepare(kBackgroundReadBytes),
                            [self = shared_from_this(), done = bg_done_](beast::error_code ec, size_t n) {
                              self->OnBackgroundRead(ec, n);
                              done->Notify();
                            });
  }

  void OnBackgroundRead(beast::error_code ec, size_t n) {
    bg_reading_ = false;
    if (!ec) {
      buffer_.commit(n);
      return;
    }
    if (ec == asio::error::operation_aborted && !closed_) return;  // cancelled once the answer was out
    // End of stream may be a half-close: answers can still go out, and
    // requests already buffered are still served. Either way this request's
    // client will send nothing more.
    if (ec == asio::error::eof) {
      peer_eof_ = true;
    } else {
      peer_reset_ = true;
    }
    if (cancel_request_) cancel_request_();
  }

  void AnswerAndClose(int code, std::string_view text) {
    std::string answer = SimpleResponse(code, text);
    ArmWriteTimer();
    beast::error_code ec;
    {
      fiber::Suspension suspended;
      asio::async_write(socket_, asio::buffer(answer), suspended.Yield()[ec]);
    }
    write_timer_.cancel();
    if (!ec) LingeringClose();
  }

  // Stops sending, then reads and drops what the client still sends for a
  // short while, so that it sees our answer rather than a reset.
  void LingeringClose() {
    if (closed_) return;
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return;
    ArmTimer(read_timer_, kLingerTime);
    if (bg_reading_) bg_done_->Wait();
    while (!closed_ && !peer_eof_ && !peer_reset_) {
      fiber::Suspension suspended;
      socket_.async_read_some(asio::buffer(drain_buf_), suspended.Yield()[ec]);
      if (ec) return;
    }
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    if (cancel_request_) cancel_request_();
    read_timer_.cancel();
    write_timer_.cancel();
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

  Server::Impl& srv_;
  tcp::socket socket_;
  asio::steady_timer read_timer_;
  asio::steady_timer write_timer_;
  beast::flat_buffer buffer_;
  std::optional<requestParser> parser_;
  std::string remote_;
  std::array<char, 4096> drain_buf_{};
  Context::CancelFunc cancel_request_;
  std::shared_ptr<fiber::Event> bg_done_;
  bool closed_ = false;
  bool bg_reading_ = false;
  bool peer_reset_ = false;
  bool peer_eof_ = false;
};

Server::Impl::Impl(ServerOptions options, interfaces::HttpHandler handler_fn)
    : opts(std::move(options)),
      handler(std::move(handler_fn)),
      own_loops(opts.loops != nullptr ? nullptr : std::make_unique<IoLoops>(opts.io_threads)),
      loops([this] {
        IoLoops& set = opts.loops != nullptr ? *opts.loops : *own_loops;
        std::vector<asio::io_context*> all;
        for (size_t i = 0; i < set.Size(); ++i) all.push_back(&set.At(i));
        return all;
      }()),
      acceptor(*loops.front()),
      retry_timer(*loops.front()) {}

Server::Impl::~Impl() {
  try {
    Shutdown();
  } catch (const std::exception& e) {
    log::Printf("http: shutdown failed: {}", e.what());
  }
  // Handlers still running finish first: their contexts are cancelled and
  // their writes fail fast on closed sockets.
  if (!io_threads.empty()) {
    std::unique_lock lock(mu);
    cv.wait(lock, [this] { return sessions.empty(); });
  }
  work.clear();
  for (auto& loop : loops) loop->stop();
  for (auto& t : io_threads) {
    if (t.joinable()) t.join();
  }
}

Result<int> Server::Impl::Listen() {
  std::lock_guard lock(mu);
  if (closed) return ErrServerClosed();
  if (listening) return port;
  const std::string& addr = opts.address;
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return errors::New(fmt::format("listen tcp {}: missing port in address", addr));
  std::string host = addr.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string port_text = addr.substr(colon + 1);
  int port_number = 0;
  if (port_text.empty() || port_text.size() > 5 ||
      !std::all_of(port_text.begin(), port_text.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      (port_number = std::stoi(port_text)) > 65535) {
    return errors::New(fmt::format("listen tcp {}: invalid port", addr));
  }
  beast::error_code ec;
  asio::ip::address ip =
      host.empty() ? asio::ip::address(asio::ip::address_v4::any()) : asio::ip::make_address(host, ec);
  if (ec) return errors::New(fmt::format("listen tcp {}: {}", addr, ec.message()));
  tcp::endpoint ep(ip, static_cast<unsigned short>(port_number));

  acceptor.open(ep.protocol(), ec);
  if (ec) return errors::New(fmt::format("listen tcp {}: socket: {}", addr, ec.message()));
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  acceptor.bind(ep, ec);
  if (ec) {
    beast::error_code ignored;
    acceptor.close(ignored);
    return errors::New(fmt::format("listen tcp {}: bind: {}", addr, ec.message()));
  }
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    acceptor.close(ignored);
    return errors::New(fmt::format("listen tcp {}: listen: {}", addr, ec.message()));
  }
  port = acceptor.local_endpoint(ec).port();
  listening = true;
  return port;
}

Error Server::Impl::Serve() {
  if (!Closed()) {
    if (auto listened = Listen(); !listened.ok()) return listened.error();
  }
  {
    std::unique_lock lock(mu);
    if (closed) return ErrServerClosed();
    if (!serving) {
      serving = true;
      for (auto& loop : loops) {
        work.push_back(asio::make_work_guard(*loop));
        io_threads.emplace_back([this, l = loop] { RunIo(*l); });
      }
      asio::post(acceptor.get_executor(), [this] { DoAccept(); });
    }
    cv.wait(lock, [this] { return closed; });
  }
  return ErrServerClosed();
}

// Connections guard their own steps; this catches what a library throws before
// a step runs. The throwing operation is gone with its connection's reference,
// and the thread goes back to serving the others.
void Server::Impl::RunIo(asio::io_context& loop) {
  while (true) {
    try {
      loop.run();
      return;
    } catch (const std::exception& e) {
      log::Printf("http: I/O operation failed: {}", e.what());
    } catch (...) {
      log::Print("http: I/O operation failed: unknown exception");
    }
  }
}

void Server::Impl::DoAccept() {
  asio::io_context& loop = *loops[next_loop];
  next_loop = (next_loop + 1) % loops.size();
  acceptor.async_accept(loop, [this](beast::error_code ec, tcp::socket socket) { OnAccept(ec, std::move(socket)); });
}

void Server::Impl::OnAccept(beast::error_code ec, tcp::socket socket) {
  if (ec) {
    if (Closed() || ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    // Out of descriptors and the like: wait a little and try again.
    accept_delay = accept_delay.count() == 0 ? std::chrono::milliseconds(5)
                                             : std::min(accept_delay * 2, std::chrono::milliseconds(1000));
    log::Printf("http: Accept error: {}; retrying in {}ms", ec.message(), accept_delay.count());
    retry_timer.expires_after(accept_delay);
    retry_timer.async_wait([this](beast::error_code tec) {
      if (!tec && !Closed()) DoAccept();
    });
    return;
  }
  accept_delay = std::chrono::milliseconds(0);
  std::shared_ptr<session> s;
  {
    std::lock_guard lock(mu);
    if (closed) {
      beast::error_code ignored;
      socket.close(ignored);
      return;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    s = std::make_shared<session>(*this, std::move(socket));
    sessions.emplace(s.get(), s);
  }
  s->Start();
  DoAccept();
}

Error Server::Impl::Shutdown() {
  std::vector<std::shared_ptr<session>> live;
  bool was_serving = false;
  {
    std::lock_guard lock(mu);
    if (closed) return {};
    closed = true;
    was_serving = serving;
    for (auto& [ptr, weak] : sessions) {
      if (auto s = weak.lock()) live.push_back(std::move(s));
    }
  }
  cv.notify_all();

  beast::error_code close_ec;
  if (was_serving) {
    std::promise<beast::error_code> closed_acceptor;
    asio::post(acceptor.get_executor(), [this, &closed_acceptor] {
      beast::error_code ec;
      retry_timer.cancel();
      if (acceptor.is_open()) acceptor.close(ec);
      closed_acceptor.set_value(ec);
    });
    close_ec = closed_acceptor.get_future().get();
    std::vector<std::future<void>> done;
    for (auto& s : live) {
      auto p = std::make_shared<std::promise<void>>();
      done.push_back(p->get_future());
      s->CloseFromOutside(p);
    }
    for (auto& f : done) f.wait();
  } else if (acceptor.is_open()) {
    acceptor.close(close_ec);
  }
  if (close_ec) return errors::New(fmt::format("close tcp {}: {}", opts.address, close_ec.message()));
  return {};
}

Server::Server(ServerOptions options, interfaces::HttpHandler handler)
    : impl_(std::make_shared<Impl>(std::move(options), std::move(handler))) {}

Server::~Server() = default;

Result<int> Server::Listen() { return impl_->Listen(); }
Error Server::Serve() { return impl_->Serve(); }
Error Server::Shutdown() { return impl_->Shutdown(); }

}  // namespace quillmar::http
