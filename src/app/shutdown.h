#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "app/signal_queue.h"
#include "common/context.h"
#include "interfaces/app_modules.h"

namespace quillmar::app {

/// Stops the long-running components in registration order after the first
/// interrupt or terminate signal. Add is safe from any thread; a component
/// added while the sequence runs waits until it has finished.
class ShutdownHandler {
 public:
  explicit ShutdownHandler(SignalQueue& signals) : sigterm_(signals) {}
  ~ShutdownHandler();

  void Add(std::shared_ptr<interfaces::ShutdownInterface> component);
  size_t Count() const;
  void EnableWait();
  /// Arms the handler: the sequence runs on its own thread once a signal arrives.
  void Run();
  /// When waiting is enabled, blocks until the sequence has finished.
  void Wait();

 private:
  void Sequence();

  SignalQueue& sigterm_;
  std::vector<std::shared_ptr<interfaces::ShutdownInterface>> impl_list_;
  mutable std::shared_mutex lock_;
  std::atomic<bool> enable_wait_{false};

  // Wait group: counts the running sequence (0 or 1).
  std::mutex wg_mu_;
  std::condition_variable wg_cv_;
  int wg_ = 0;
  std::thread task_;
};

/// A last step of the sequence: ends a context (the application's), so that
/// whatever still waits on it, such as a question of the generator, gives up.
class cancelOnShutdown final : public interfaces::ShutdownInterface {
 public:
  explicit cancelOnShutdown(Context::CancelFunc cancel) : cancel_(std::move(cancel)) {}
  Error Shutdown() override {
    cancel_();
    return {};
  }

 private:
  Context::CancelFunc cancel_;
};

}  // namespace quillmar::app
