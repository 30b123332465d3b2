/*
 * Builds the route handler and the options from the configuration, then blocks in ListenAndServe
 * until the server ends. Run and Shutdown share srv_ and shut_down_ under mu_.
 */
#include "app/server.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "common/log.h"

namespace quillmar::app {

Error Server::Run() {
  std::string address = fmt::format("0.0.0.0:{}", Port);
  interfaces::HttpHandler handler = RouterBuilder->CreateRouteHandler(CtxHttpServer);
  if (Debugger) Debugger->Debug(fmt::format("Starting server {}", address));

  http::ServerOptions options;
  options.address = address;
  options.loops = loops_;
  // Bounded so that the deadline arithmetic of the timers cannot overflow.
  int64_t seconds = std::clamp<int64_t>(Config->GetHttpTimeoutSeconds(CtxHttpServer), 1, kMaxTimeoutSeconds);
  auto timeout = std::chrono::seconds(seconds);
  options.read_timeout = timeout;
  options.write_timeout = timeout;
  // Request bodies above the `quillmar.http.maxBodyBytes` setting are answered with 413.
  options.max_body_bytes = static_cast<uint64_t>(Config->GetHttpMaxBodyBytes(CtxHttpServer));

  std::shared_ptr<http::Server> srv;
  {
    // Reading the flag and publishing srv_ under one lock leaves no gap: a concurrent Shutdown
    // either finds the server or has already set the flag read here.
    std::lock_guard lock(mu_);
    if (shut_down_) return {};
    srv = std::make_shared<http::Server>(options, std::move(handler));
    srv_ = srv;
  }
  // Called without mu_, because it blocks while serving and Shutdown needs that lock to reach the
  // server.
  Error err = srv->ListenAndServe();
  if (err && !errors::Is(err, http::ErrServerClosed())) log::Printf("{}", err.Text());
  return {};
}

Error Server::Shutdown() {
  std::shared_ptr<http::Server> srv;
  {
    std::lock_guard lock(mu_);
    shut_down_ = true;
    srv = srv_;
  }
  if (!srv) return {};
  return srv->Shutdown();
}

}  // namespace quillmar::app
