#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"

namespace quillmar::interfaces {

/// What the process is doing; set once by the command.
enum class ApplicationMode : int { Http = 0, QueueConsumer = 1, Cli = 2 };
inline std::string_view String(ApplicationMode mode) {
  switch (mode) {
    case ApplicationMode::Http: return "Http";
    case ApplicationMode::QueueConsumer: return "QueueConsumer";
    case ApplicationMode::Cli: return "Cli";
  }
  return "";
}

/// Which entry point started a query run (context key "internal_application_module").
enum class ApplicationModule : int { AdminPanel = 0, RestEndpoint = 1, QueueMessage = 2, CommandLine = 3 };

inline constexpr std::string_view kCtxApplicationModule = "internal_application_module";
inline constexpr std::string_view kCtxHttpRequest = "http_request_ctx";
inline constexpr std::string_view kCtxHttpResponse = "http_response_ctx";
inline constexpr std::string_view kCtxCurrentUser = "CUSTOM_CURRENT_USER";

class ApplicationStateInterface {
 public:
  virtual ~ApplicationStateInterface() = default;
  virtual ApplicationMode GetMode() const = 0;
  virtual bool IsDevEnv() const = 0;
};

class ApplicationStateSetterInterface {
 public:
  virtual ~ApplicationStateSetterInterface() = default;
  virtual void SetDevEnv(bool dev) = 0;
  virtual void SetMode(ApplicationMode mode) = 0;
};

class ApplicationStateFullInterface : public ApplicationStateInterface, public ApplicationStateSetterInterface {};

/// A long-running component stopped by the shutdown handler, in registration order.
class ShutdownInterface {
 public:
  virtual ~ShutdownInterface() = default;
  virtual Error Shutdown() = 0;
};

/// The cache switch, read at every call by every cached component. Thread-safe.
class UseCacheInterface {
 public:
  virtual ~UseCacheInterface() = default;
  virtual bool UseCache() const = 0;
};

class UseCacheSetterInterface {
 public:
  virtual ~UseCacheSetterInterface() = default;
  virtual void SetUseCache(bool use) = 0;
};

class UseCacheImplInterface : public UseCacheInterface, public UseCacheSetterInterface {};

/// Diagnostic text printed only by development commands. Thread-safe.
class DebugLoggerInterface {
 public:
  virtual ~DebugLoggerInterface() = default;
  virtual void Debug(std::string_view text) = 0;
  /// Writes a given text at most once per process.
  virtual void DebugOnce(std::string_view text) = 0;
  /// Calls `produce` only when debug text is wanted.
  virtual void DebugFunc(const std::function<std::string()>& produce) = 0;
};

class DebugLoggerEnablerInterface {
 public:
  virtual ~DebugLoggerEnablerInterface() = default;
  virtual void Enable(bool enabled) = 0;
};

class DebuggerLoggerInterface : public DebugLoggerInterface, public DebugLoggerEnablerInterface {};

/// Environment overrides of dotted setting names ("main-db.dns" -> MAIN_DB_DNS).
class EnvReaderInterface {
 public:
  virtual ~EnvReaderInterface() = default;
  virtual bool HasEnv(const Context& ctx, std::string_view setting) const = 0;
  virtual std::string ReadString(const Context& ctx, std::string_view setting) const = 0;
  virtual int64_t ReadInt(const Context& ctx, std::string_view setting) const = 0;
  virtual bool ReadBool(const Context& ctx, std::string_view setting) const = 0;
};

/// Offered by definitions whose fields environment variables may override;
/// called right after decoding, before the definition is handed out.
class EnvAwareInterface {
 public:
  virtual ~EnvAwareInterface() = default;
  virtual void SetEnv(const Context& ctx, const EnvReaderInterface& env) = 0;
};

/// The HTTP server: Run blocks until the server is closed by Shutdown.
class HttpServerInterface {
 public:
  virtual ~HttpServerInterface() = default;
  virtual Error Run() = 0;
};

/// The project generator (`generate`): a terminal dialogue, then files written.
class ConfigGeneratorInterface {
 public:
  virtual ~ConfigGeneratorInterface() = default;
  virtual Error Run(const Context& ctx) = 0;
};

/// The interactive query runner (`cli`).
class CliExecutorInterface {
 public:
  virtual ~CliExecutorInterface() = default;
  virtual Error Execute(const Context& ctx, std::string_view query_name) = 0;
};

/// The queue consumer: starts consuming in the background and returns.
class QueueRunnerInterface {
 public:
  virtual ~QueueRunnerInterface() = default;
  virtual Error StartProcessingMessages(const Context& ctx, std::string_view queue) = 0;
};

}  // namespace quillmar::interfaces
