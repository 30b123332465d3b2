#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "app/shutdown.h"
#include "common/context.h"
#include "interfaces/app_modules.h"

namespace quillmar::app {

struct AppCliFlags {
  std::string Queue;
};

/// The command runner: flips the switches of one command and starts its component.
/// A component that is not part of this build is null; its command then fails.
struct AppCli {
  std::shared_ptr<interfaces::HttpServerInterface> Http;
  std::shared_ptr<interfaces::ConfigGeneratorInterface> ConfigGenerator;
  std::shared_ptr<interfaces::CliExecutorInterface> CliExecutor;
  interfaces::UseCacheSetterInterface* UseCache = nullptr;
  Context CtxHttpServer = Context::Background();
  ShutdownHandler* Shutdown = nullptr;
  interfaces::DebugLoggerEnablerInterface* Debugger = nullptr;
  AppCliFlags Flags;
  interfaces::ApplicationStateSetterInterface* AppState = nullptr;
  std::shared_ptr<interfaces::QueueRunnerInterface> QueueRunner;

  /// Runs the command named by args[0] (args are what follows the global options)
  /// and returns the process exit status: 0 on success, 1 when the command
  /// failed (logged), 3 for a usage error of the command line (printed).
  int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

  /// The command listing printed when no command is given.
  static std::string CommandListing();
};

}  // namespace quillmar::app
