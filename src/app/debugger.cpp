/*
 * Routes diagnostic text to a buffer, the log or nowhere, depending on enabled and valueSet, both
 * guarded by mu_.
 */
#include "app/debugger.h"

#include "common/log.h"

namespace quillmar::app {

// The caller must hold mu_. It is not recursive, so DebugOnce calls this and not Debug.
void debugLogger::debugLocked(std::string_view text) {
  if (!enabled) return;
  if (valueSet) {
    log::Print(text);
    return;
  }
  tmp.emplace_back(text);
}

void debugLogger::Debug(std::string_view text) {
  std::lock_guard lock(mu_);
  debugLocked(text);
}

void debugLogger::DebugOnce(std::string_view text) {
  std::lock_guard lock(mu_);
  if (!enabled) return;
  if (onceMap.find(text) != onceMap.end()) return;
  onceMap.emplace(text);
  debugLocked(text);
}

void debugLogger::DebugFunc(const std::function<std::string()>& produce) {
  {
    std::lock_guard lock(mu_);
    if (!enabled) return;
  }
  // Produced outside the lock: formatting may be costly or log by itself.
  std::string text = produce();
  // Debug tests enabled again, as Enable(false) may have run during produce.
  Debug(text);
}

void debugLogger::Enable(bool enabled_now) {
  std::lock_guard lock(mu_);
  enabled = enabled_now;
  valueSet = true;
  if (enabled_now) {
    for (const auto& text : tmp) log::Print(text);
  }
  // Emptied so that a second Enable(true) does not print the same lines again.
  tmp.clear();
  tmp.shrink_to_fit();
}

}  // namespace quillmar::app
