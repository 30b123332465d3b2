/*
 * Holds debug text back until Enable settles whether it is printed or dropped; value_set_ marks
 * that the choice was made.
 */
#include "app/debugger.h"

#include "common/log.h"

namespace quillmar::app {

// The caller must hold mu_, which is not recursive.
void debugLogger::DebugLocked(std::string_view text) {
  if (!enabled_) return;
  if (value_set_) {
    log::Print(text);
    return;
  }
  tmp_.emplace_back(text);
}

void debugLogger::Debug(std::string_view text) {
  std::lock_guard lock(mu_);
  DebugLocked(text);
}

void debugLogger::DebugOnce(std::string_view text) {
  std::lock_guard lock(mu_);
  if (!enabled_) return;
  if (once_map_.find(text) != once_map_.end()) return;
  // Recorded even while buffering, so a repeat after Enable is still dropped.
  once_map_.emplace(text);
  DebugLocked(text);
}

void debugLogger::DebugFunc(const std::function<std::string()>& produce) {
  {
    std::lock_guard lock(mu_);
    if (!enabled_) return;
  }
  // Produced outside the lock: formatting may be costly or log by itself.
  std::string text = produce();
  // Debug checks enabled_ again, since Enable(false) may have run meanwhile.
  Debug(text);
}

void debugLogger::Enable(bool enabled_now) {
  std::lock_guard lock(mu_);
  enabled_ = enabled_now;
  value_set_ = true;
  if (enabled_now) {
    for (const auto& text : tmp_) log::Print(text);
  }
  tmp_.clear();
  tmp_.shrink_to_fit();
}

}  // namespace quillmar::app
