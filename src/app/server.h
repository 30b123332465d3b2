#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "common/context.h"
#include "common/error.h"
#include "http/server.h"
#include "interfaces/app_modules.h"
#include "interfaces/config.h"
#include "interfaces/http_server.h"

namespace quillmar::app {

/// The HTTP server of the `dev` and `prod` commands.
///
/// Run builds the route table, listens on "0.0.0.0:<Port>" and serves until
/// Shutdown; the HTTP time-out of the configuration bounds reading a request
/// and each write of an answer. A listener that cannot be opened is written to
/// the log and Run returns without error, so the process waits for its signal
/// like after a normal end. Shutdown closes the listener and every connection
/// at once; a Shutdown that comes before Run makes the later Run return at
/// once. Run and Shutdown may be called from different threads.
class Server final : public interfaces::HttpServerInterface, public interfaces::ShutdownInterface {
 public:
  static constexpr int64_t kMaxTimeoutSeconds = 365ll * 24 * 3600;

  Server(int port, Context ctx, std::shared_ptr<interfaces::DebugLoggerInterface> debugger,
         std::shared_ptr<const interfaces::ConfigInternalInterface> config,
         std::shared_ptr<interfaces::RouterBuilderInterface> router_builder, http::IoLoops* loops = nullptr)
      : Port(port),
        CtxHttpServer(std::move(ctx)),
        Debugger(std::move(debugger)),
        Config(std::move(config)),
        RouterBuilder(std::move(router_builder)),
        loops_(loops) {}

  Error Run() override;
  Error Shutdown() override;

  int Port;
  Context CtxHttpServer;
  std::shared_ptr<interfaces::DebugLoggerInterface> Debugger;
  std::shared_ptr<const interfaces::ConfigInternalInterface> Config;
  std::shared_ptr<interfaces::RouterBuilderInterface> RouterBuilder;

 private:
  http::IoLoops* const loops_;
  std::mutex mu_;
  std::shared_ptr<http::Server> srv_;
  bool shut_down_ = false;
};

}  // namespace quillmar::app
