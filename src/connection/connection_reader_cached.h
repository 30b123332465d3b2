#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "interfaces/app_modules.h"
#include "interfaces/connection.h"
#include "interfaces/dir.h"

namespace quillmar::connection {

/// The connection registry handed to the rest of the system. The cache switch
/// is asked at every call: off, every call goes to `Parent` (files and
/// environment read anew); on, the list is loaded from `Parent` once, by the
/// first caller while concurrent callers wait, and kept for the life of the
/// process. Only the loading call sees the load's error; later calls get the
/// stored list (empty after a failed load). Safe from any number of threads.
class readerCached final : public interfaces::ConnectionListInterface {
 public:
  readerCached(std::shared_ptr<const interfaces::ConnectionListInterface> parent,
               std::shared_ptr<const interfaces::UseCacheInterface> use_cache)
      : Parent(std::move(parent)), UseCache(std::move(use_cache)) {}

  Result<std::vector<interfaces::ConnectionPtr>> GetConnections(const Context& ctx) const override;
  Result<interfaces::ConnectionPtr> GetConnection(const Context& ctx, std::string_view id) const override;

  std::shared_ptr<const interfaces::ConnectionListInterface> Parent;
  std::shared_ptr<const interfaces::UseCacheInterface> UseCache;

 private:
  /// Loads the list on the first call only; the error of that load, else none.
  Error LoadOnce(const Context& ctx) const;

  mutable std::shared_mutex lock_;
  mutable std::once_flag once_;
  mutable std::vector<interfaces::ConnectionPtr> data_;
};

/// The whole registry over the `connections` directory reader and the types
/// the families registered: decoding, environment overrides, reader and cache.
std::shared_ptr<interfaces::ConnectionListInterface> NewConnectionList(
    std::shared_ptr<const interfaces::ConnectionFactoryInterface> types,
    std::shared_ptr<const interfaces::DirFileListReaderInterface> file_reader,
    std::shared_ptr<const interfaces::EnvReaderInterface> env_reader,
    std::shared_ptr<const interfaces::UseCacheInterface> use_cache);

}  // namespace quillmar::connection
