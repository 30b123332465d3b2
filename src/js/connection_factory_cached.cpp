/*
 * Serves compiled scripts from Data, keyed by the file name as passed, and asks Parent on a miss
 * or when UseCache is null or off.
 */
#include "js/connection_factory_cached.h"

#include <fmt/format.h>

#include <mutex>

namespace quillmar::js {

Result<JavascriptConnectionPtr> ConnectionCached::GetConnection(const Context& ctx, std::string_view file) {
  if (!UseCache || !UseCache->UseCache()) return Parent->GetConnection(ctx, file);
  {
    // Released at the end of this block: a shared_mutex cannot be upgraded, so still holding it
    // below would deadlock.
    std::shared_lock lock(Lock);
    if (auto it = Data.find(file); it != Data.end()) return it->second;
  }
  std::unique_lock lock(Lock);
  // Another caller may have compiled it while this one waited for the lock.
  if (auto it = Data.find(file); it != Data.end()) return it->second;
  Result<JavascriptConnectionPtr> connection = Parent->GetConnection(ctx, file);
  if (!connection.ok()) return connection.error();
  // Keeps a null connection or program out of Data.
  if (!*connection || !(*connection)->GetProgram()) return errors::New(fmt::format("failed running js {} ", file));
  Data.emplace(std::string(file), *connection);
  return connection;
}

}  // namespace quillmar::js
