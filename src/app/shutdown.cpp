#include "app/shutdown.h"

#include "common/log.h"

namespace quillmar::app {

ShutdownHandler::~ShutdownHandler() {
  // A process that ends by itself (a command that is done) ends the wait for
  // a signal without running the sequence.
  sigterm_.Close();
  if (task_.joinable()) task_.join();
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
  // Only the first signal counts; later ones stay queued.
  if (sigterm_.Next() == 0) {
    std::lock_guard lock(wg_mu_);
    --wg_;
    wg_cv_.notify_all();
    return;
  }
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
