// Entry point: builds every component once, in a fixed order, then runs one command.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/cli.h"
#include "app/cli_options.h"
#include "app/config.h"
#include "app/config_env.h"
#include "app/debugger.h"
#include "app/env_reader.h"
#include "app/shutdown.h"
#include "app/signal_queue.h"
#include "app/use_cache.h"
#include "common/log.h"
#include "dir/file_reader.h"
#include "dir/standard_reader.h"

using namespace quillmar;

namespace {

// Ends the process without unwinding main: background tasks may still hold
// references to components that live on main's stack.
[[noreturn]] void Exit(int status) {
  std::cout.flush();
  std::fflush(nullptr);
  std::exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  // Signals are taken over before any other thread exists, so every thread inherits the mask.
  app::SignalQueue signals(3);
  auto [app_ctx, cancel_app] = Context::Background().WithCancel();

  std::vector<std::string> args(argv + 1, argv + argc);
  app::OptionParseResult options = app::ParseGlobalOptions(argc > 0 ? argv[0] : "quillmar", args);
  if (options.outcome != app::OptionParseResult::Outcome::Ok) {
    std::fputs(options.output.c_str(), stderr);
    Exit(options.outcome == app::OptionParseResult::Outcome::Help ? 0 : 2);
  }

  app::ApplicationState app_state;
  auto debugger = std::make_shared<app::debugLogger>();
  auto env_reader = std::make_shared<app::EnvReader>(debugger);
  auto root_reader =
      std::make_shared<dir::directoryFileReader>(dir::NewReader(options.options.path, dir::kProjectDirRoot), false);
  app::ShutdownHandler shutdown(signals);

  auto use_cache = std::make_shared<app::useCacheImpl>();

  auto config_loader =
      std::make_shared<app::configEnvLoader>(std::make_shared<app::ConfigFetcher>(root_reader), env_reader);
  Result<interfaces::ConfigPtr> config = config_loader->GetConfig(app_ctx);
  if (!config.ok()) {
    log::Print(config.error().Text());
    Exit(1);
  }

  app::AppCli cli;
  cli.UseCache = use_cache.get();
  cli.CtxHttpServer = app_ctx;
  cli.Shutdown = &shutdown;
  cli.Debugger = debugger.get();
  cli.Flags.Queue = options.options.queue;
  cli.AppState = &app_state;

  shutdown.Run();
  int status = cli.Run(options.rest, std::cout, std::cerr);
  if (status != 0) Exit(status);
  shutdown.Wait();
  cancel_app();
  Exit(0);
}
