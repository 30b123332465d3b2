#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/debugger.h"
#include "app/env_reader.h"

namespace quillmar::testing {

/// Sets (or, with nullptr, removes) a variable for one scope and restores the
/// previous state afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    Set(value);
  }
  ~ScopedEnv() { Set(old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const char* value) {
    if (value) {
      ::setenv(name_.c_str(), value, 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline std::shared_ptr<app::EnvReader> NewEnvReader() {
  return std::make_shared<app::EnvReader>(std::make_shared<app::debugLogger>());
}

}  // namespace quillmar::testing
