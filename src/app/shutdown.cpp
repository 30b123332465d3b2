#include "app/shutdown.h"

#include "common/log.h"

namespace quillmar::app {

ShutdownHandler::~ShutdownHandler() {
  // The process normally ends while the task still waits for a signal.
  if (task_.joinable()) task_.detach();
}

void ShutdownHandler::Add(std::shared_ptr<interfaces::ShutdownInterface> component) {
  std::unique_lock lock(lock_);
  impl_list_.push_back(std::move(component));
}

size_t ShutdownHandler::Count() const {
  std::shared_lock lock(lock_);
  return impl_list_.size();
}

void ShutdownHandler::EnableWait() { enable_wait_ = true; }

void ShutdownHandler::Run() {
  {
    // Raised before the task starts so that an early Wait still waits for it.
    std::lock_guard lock(wg_mu_);
    ++wg_;
  }
  task_ = std::thread([this] { Sequence(); });
}

void ShutdownHandler::Wait() {
  if (!enable_wait_) return;
  std::unique_lock lock(wg_mu_);
  wg_cv_.wait(lock, [this] { return wg_ == 0; });
}

void ShutdownHandler::Sequence() {
  sigterm_.Next();  // only the first signal counts; later ones stay queued
  log::Print("gracefull shutdown start");
  {
    std::shared_lock lock(lock_);
    for (const auto& component : impl_list_) {
      if (Error err = component->Shutdown()) log::Printf("shutdown error {}", err.Text());
    }
    log::Print("gracefull shutdown end");
  }
  std::lock_guard lock(wg_mu_);
  --wg_;
  wg_cv_.notify_all();
}

}  // namespace quillmar::app
