#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/single_flight_cache.h"
#include "interfaces/app_modules.h"
#include "interfaces/query.h"

namespace quillmar::query {

/// The query registry the rest of the system sees. The cache switch is read at
/// every call: off, every call goes to the parent (files read and checked
/// anew); on, the first list that comes back is kept for the life of the
/// process, even one that came with a validation error (reported to the call
/// that loaded it only). Nothing is kept when no list came back (a failed
/// listing or external file), so later calls try again. When several threads
/// ask before anything is kept, one loads and the others wait for its outcome
/// (each until its own context ends; a request coroutine is suspended
/// meanwhile). Safe from any number of threads.
class QueryReaderCached final : public interfaces::QueryListInterface {
 public:
  QueryReaderCached(std::shared_ptr<const interfaces::QueryListInterface> parent,
                    std::shared_ptr<const interfaces::UseCacheInterface> use_cache)
      : parent_(std::move(parent)), use_cache_(std::move(use_cache)) {}

  interfaces::WithError<std::vector<interfaces::QueryPtr>> GetQueries(const Context& ctx) const override;
  Result<interfaces::QueryPtr> GetQuery(const Context& ctx, std::string_view id) const override;

 private:
  using List = std::vector<interfaces::QueryPtr>;
  using ListPtr = std::shared_ptr<const List>;

  /// The kept list, loading it first when there is none. `err` gets what the
  /// call must report: the load's error for the loading call, none for calls
  /// served by a kept list, and a failed load's error for the calls that waited.
  ListPtr Load(const Context& ctx, Error& err) const;

  std::shared_ptr<const interfaces::QueryListInterface> parent_;
  std::shared_ptr<const interfaces::UseCacheInterface> use_cache_;
  mutable SingleFlightCache<ListPtr> data_;
};

}  // namespace quillmar::query
