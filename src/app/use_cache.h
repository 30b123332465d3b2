#pragma once

#include <atomic>

#include "interfaces/app_modules.h"

namespace quillmar::app {

/// The cache switch: on at start, set once by the command, read at every call.
class useCacheImpl final : public interfaces::UseCacheImplInterface {
 public:
  bool UseCache() const override { return value_.load(std::memory_order_acquire); }
  void SetUseCache(bool use) override { value_.store(use, std::memory_order_release); }

 private:
  std::atomic<bool> value_{true};
};

}  // namespace quillmar::app
