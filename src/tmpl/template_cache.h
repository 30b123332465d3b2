#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/single_flight_cache.h"
#include "interfaces/app_modules.h"
#include "interfaces/template.h"

namespace quillmar::tmpl {

/// Keeps loaded template sets while the cache switch is on: each distinct
/// list of patterns is loaded once per process (concurrent first callers wait
/// for that one load), failures are not kept. With the switch off every call
/// loads anew, so template changes show at once. Safe from any number of
/// threads.
class TemplateCache final : public interfaces::TemplateStorageInterface {
 public:
  TemplateCache(std::shared_ptr<const interfaces::TemplateStorageInterface> parent,
                std::shared_ptr<const interfaces::UseCacheInterface> use_cache)
      : Parent(std::move(parent)), use_cache_(std::move(use_cache)) {}

  Result<interfaces::TemplateStructurePtr> GetTemplate(const std::vector<std::string>& names) const override;

  std::shared_ptr<const interfaces::TemplateStorageInterface> Parent;

 private:
  std::shared_ptr<const interfaces::UseCacheInterface> use_cache_;
  mutable SingleFlightCache<interfaces::TemplateStructurePtr> data_;
};

}  // namespace quillmar::tmpl
