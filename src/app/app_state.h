#pragma once

#include "interfaces/app_modules.h"

namespace quillmar::app {

/// Dev flag and run mode. Written only by the command before anything starts,
/// read afterwards, so it needs no lock.
class ApplicationState final : public interfaces::ApplicationStateFullInterface {
 public:
  interfaces::ApplicationMode GetMode() const override { return mode_; }
  bool IsDevEnv() const override { return dev_env_; }
  void SetDevEnv(bool dev) override { dev_env_ = dev; }
  void SetMode(interfaces::ApplicationMode mode) override { mode_ = mode; }

 private:
  bool dev_env_ = false;
  interfaces::ApplicationMode mode_ = interfaces::ApplicationMode::Http;
};

}  // namespace quillmar::app
