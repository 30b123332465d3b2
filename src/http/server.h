#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "interfaces/http_server.h"

namespace quillmar::http {

class IoLoops;

struct ServerOptions {
  /// "host:port"; port 0 picks a free port (see Listen).
  std::string address = "0.0.0.0:8080";
  /// Whole time to receive one request, counted from the moment the server
  /// waits for it (so it also ends an idle keep-alive connection).
  std::chrono::milliseconds read_timeout{std::chrono::seconds(90)};
  /// Time allowed for each write of the answer.
  std::chrono::milliseconds write_timeout{std::chrono::seconds(90)};
  /// Larger request bodies are answered with 413.
  uint64_t max_body_bytes = 32ull << 20;
  /// Larger request heads are answered with 431.
  uint32_t max_header_bytes = 1u << 20;
  /// I/O threads, each with its own loop; handlers run on them as
  /// coroutines. 0 picks one per core. Ignored when `loops` is given.
  size_t io_threads = 0;
  /// Loops made by the caller, which must outlive the server; when null the
  /// server makes its own.
  IoLoops* loops = nullptr;
  /// Bytes a response holds back before it streams.
  size_t response_buffer_bytes = size_t{32} * 1024;
};

/// The error that Serve returns after Shutdown.
Error ErrServerClosed();

/// HTTP/1.1 server: keep-alive, requests of one connection answered strictly
/// in order (pipelined requests wait in the connection's buffer). Each
/// connection is a coroutine on one of the I/O threads and runs its handlers
/// itself: a handler's waits (see common/fiber.h) suspend it, never the
/// thread. Each request's context is cancelled when its client goes away,
/// when the server shuts down, and when the handler returns.
class Server {
 public:
  Server(ServerOptions options, interfaces::HttpHandler handler);
  /// Shuts down, waits for running handlers and stops every thread.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// Binds and listens; returns the bound port. Fails with a text such as
  /// "listen tcp 0.0.0.0:8080: bind: Address already in use".
  Result<int> Listen();
  /// Accepts connections until Shutdown; then returns ErrServerClosed().
  /// Listens first when Listen was not called.
  Error Serve();
  Error ListenAndServe() { return Serve(); }
  /// Closes the listener and every open connection at once, without waiting
  /// for requests in progress, and makes Serve return. Safe from any thread;
  /// later calls do nothing.
  Error Shutdown();

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quillmar::http
