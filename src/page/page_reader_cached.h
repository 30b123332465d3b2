#pragma once

#include <memory>
#include <vector>

#include "common/single_flight_cache.h"
#include "interfaces/app_modules.h"
#include "interfaces/page.h"

namespace quillmar::page {

/// The page list the admin panel sees. The cache switch is read at every call:
/// off, every call goes to the parent; on, the first list that comes back is
/// kept for the life of the process, also one that came with an error (only
/// the call that loaded it reports the error). A call that got no list at all
/// keeps nothing, so the next one reads again. Concurrent first calls wait for
/// one load (each until its own context ends). Safe from any number of threads.
class pageReaderCached final : public interfaces::PageListInterface {
 public:
  pageReaderCached(std::shared_ptr<const interfaces::UseCacheInterface> use_cache,
                   std::shared_ptr<const interfaces::PageListInterface> parent)
      : UseCache(std::move(use_cache)), Parent(std::move(parent)) {}

  interfaces::WithError<std::vector<interfaces::PagePtr>> GetPages(
      const Context& ctx, const interfaces::PageListParamsInterface& params) const override;

  const std::shared_ptr<const interfaces::UseCacheInterface> UseCache;
  const std::shared_ptr<const interfaces::PageListInterface> Parent;

 private:
  using ListPtr = std::shared_ptr<const std::vector<interfaces::PagePtr>>;
  mutable SingleFlightCache<ListPtr> data_;
};

}  // namespace quillmar::page
