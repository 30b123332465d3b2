#pragma once

#include <memory>

#include "interfaces/app_modules.h"
#include "interfaces/config.h"

namespace quillmar::app {

/// Loads the configuration and applies environment overrides to its top-level
/// texts, numbers and booleans (setting name "config.<key>"). An overridden
/// number becomes an integer. Objects, lists and nulls are never overridden.
class configEnvLoader final : public interfaces::ConfigLoaderInterface {
 public:
  configEnvLoader(std::shared_ptr<const interfaces::ConfigLoaderInterface> fetcher,
                  std::shared_ptr<const interfaces::EnvReaderInterface> env)
      : fetcher_(std::move(fetcher)), env_(std::move(env)) {}

  Result<interfaces::ConfigPtr> GetConfig(const Context& ctx) const override;

 private:
  std::shared_ptr<const interfaces::ConfigLoaderInterface> fetcher_;
  std::shared_ptr<const interfaces::EnvReaderInterface> env_;
};

}  // namespace quillmar::app
