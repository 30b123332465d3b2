#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "common/single_flight_cache.h"

#include "interfaces/app_modules.h"
#include "interfaces/connection.h"
#include "interfaces/dir.h"

namespace quillmar::connection {

/// The connection registry handed to the rest of the system. The cache switch
/// is asked at every call: off, every call goes to `Parent` (files and
/// environment read anew); on, the list is loaded from `Parent` once, by the
/// first caller while concurrent callers wait (each until its own context
/// ends; a request coroutine is suspended meanwhile), and kept for the life of the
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
  using List = std::vector<interfaces::ConnectionPtr>;

  /// The kept list, loaded by the first call; `err` gets that load's error
  /// for the call that loaded, or a waiter's own context error.
  std::shared_ptr<const List> Load(const Context& ctx, Error& err) const;

  mutable SingleFlightCache<std::shared_ptr<const List>> data_;
};

/// The whole registry over the `connections` directory reader and the types
/// the families registered: decoding, environment overrides, reader and cache.
std::shared_ptr<interfaces::ConnectionListInterface> NewConnectionList(
    std::shared_ptr<const interfaces::ConnectionFactoryInterface> types,
    std::shared_ptr<const interfaces::DirFileListReaderInterface> file_reader,
    std::shared_ptr<const interfaces::EnvReaderInterface> env_reader,
    std::shared_ptr<const interfaces::UseCacheInterface> use_cache);

}  // namespace quillmar::connection
