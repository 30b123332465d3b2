/*
 * Redirects the log sink into a vector so that tests can compare whole lines as plain text. A
 * mutex guards the vector because several threads may log at once.
 */
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.h"

namespace quillmar::testing {

/// Captures the standard log for the lifetime of the object; lines lose their
/// date prefix and line break.
class LogCapture {
 public:
  LogCapture() {
    log::SetSink([this](std::string_view line) {
      // The prefix is 20 characters, as sizeof also counts the closing zero. The min keeps substr
      // from throwing on a shorter line.
      constexpr size_t kPrefix = sizeof("2006/01/02 15:04:05 ") - 1;
      std::string text(line.substr(std::min(kPrefix, line.size())));
      if (!text.empty() && text.back() == '\n') text.pop_back();
      std::lock_guard lock(mu_);
      lines_.push_back(std::move(text));
    });
  }
  ~LogCapture() { log::SetSink({}); }
  // A copy's destructor would remove the sink while the original still captures.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

  size_t Count(std::string_view text) const {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const auto& l : lines_) n += l == text ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace quillmar::testing
