#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces/app_modules.h"

namespace quillmar::app {

/// Collects diagnostic text. Until Enable is called text is buffered; Enable(true)
/// writes the buffer in order and later text at once, Enable(false) discards it
/// and everything after. One lock guards all state, and lines are written under
/// it, so output keeps the order of the calls.
class debugLogger final : public interfaces::DebuggerLoggerInterface {
 public:
  debugLogger() = default;

  void Debug(std::string_view text) override;
  void DebugOnce(std::string_view text) override;
  void DebugFunc(const std::function<std::string()>& produce) override;
  void Enable(bool enabled) override;

 private:
  void DebugLocked(std::string_view text);

  std::mutex mu_;
  bool enabled_ = true;
  bool value_set_ = false;
  std::vector<std::string> tmp_;
  std::set<std::string, std::less<>> once_map_;
};

}  // namespace quillmar::app
