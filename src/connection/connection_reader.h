#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "interfaces/connection.h"
#include "interfaces/dir.h"

namespace quillmar::connection {

/// Lists connections by reading and decoding every file of the `connections`
/// directory at every call. A file that cannot be decoded is logged as
/// "connection factory error: %s" and skipped, so bad files never hide good
/// ones; only a failed directory listing is an error. Blocking file I/O; keeps
/// no state, safe from any number of threads.
class connectionReader final : public interfaces::ConnectionListInterface {
 public:
  connectionReader(std::shared_ptr<const interfaces::ConnectionFactoryInterface> factory,
                   std::shared_ptr<const interfaces::DirFileListReaderInterface> file_reader)
      : Factory(std::move(factory)), FileReader(std::move(file_reader)) {}

  Result<std::vector<interfaces::ConnectionPtr>> GetConnections(const Context& ctx) const override;
  /// The first listed connection whose identifier matches exactly, or
  /// "connection `%s` was not found".
  Result<interfaces::ConnectionPtr> GetConnection(const Context& ctx, std::string_view id) const override;

  std::shared_ptr<const interfaces::ConnectionFactoryInterface> Factory;
  std::shared_ptr<const interfaces::DirFileListReaderInterface> FileReader;
};

/// The first connection of `list` whose identifier equals `id`, or "connection `%s` was not found".
Result<interfaces::ConnectionPtr> FindConnection(const std::vector<interfaces::ConnectionPtr>& list,
                                                 std::string_view id);

}  // namespace quillmar::connection
