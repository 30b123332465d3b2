/*
 * Serves connections from a list loaded once or straight from the parent, as the cache switch says
 * at the moment of the call. With the switch on, both getters go through Load, which uses a single
 * cache entry. NewConnectionList assembles the chain of factories and readers behind it.
 */
#include "connection/connection_reader_cached.h"

#include "connection/connection_factory.h"
#include "connection/connection_factory_env.h"
#include "connection/connection_factory_json.h"
#include "connection/connection_reader.h"

namespace quillmar::connection {

std::shared_ptr<const readerCached::List> readerCached::Load(const Context& ctx, Error& err) const {
  // A failed load keeps an empty list: only the loading call hears of it.
  Result<std::shared_ptr<const List>> kept = data_.Get("", ctx, [&]() -> Result<std::shared_ptr<const List>> {
    auto loaded = Parent->GetConnections(ctx);
    if (!loaded.ok()) {
      // The error leaves through the captured `err` because the cache must see a success, or it
      // would not keep the empty list.
      err = loaded.error();
      return std::make_shared<const List>();
    }
    return std::make_shared<const List>(std::move(loaded).value());
  });
  // The loader above returns no error itself, so this is a waiter whose context ended or whose
  // awaited load threw.
  if (!kept.ok()) {
    err = kept.error();
    return nullptr;
  }
  return *kept;
}

Result<std::vector<interfaces::ConnectionPtr>> readerCached::GetConnections(const Context& ctx) const {
  if (!UseCache->UseCache()) return Parent->GetConnections(ctx);
  Error err;
  std::shared_ptr<const List> list = Load(ctx, err);
  // Tested before `list` is used, since Load can return null together with an error.
  if (err) return err;
  return *list;
}

Result<interfaces::ConnectionPtr> readerCached::GetConnection(const Context& ctx, std::string_view id) const {
  if (!UseCache->UseCache()) return Parent->GetConnection(ctx, id);
  Error err;
  std::shared_ptr<const List> list = Load(ctx, err);
  if (err) return err;
  return FindConnection(*list, id);
}

std::shared_ptr<interfaces::ConnectionListInterface> NewConnectionList(
    std::shared_ptr<const interfaces::ConnectionFactoryInterface> types,
    std::shared_ptr<const interfaces::DirFileListReaderInterface> file_reader,
    std::shared_ptr<const interfaces::EnvReaderInterface> env_reader,
    std::shared_ptr<const interfaces::UseCacheInterface> use_cache) {
  // Overrides apply to an already decoded record, so the environment layer wraps the decoding one.
  auto decoding = std::make_shared<factoryJson>(std::move(types));
  auto with_env = std::make_shared<factoryEnv>(std::move(decoding), std::move(env_reader));
  auto reader = std::make_shared<connectionReader>(std::move(with_env), std::move(file_reader));
  return std::make_shared<readerCached>(std::move(reader), std::move(use_cache));
}

}  // namespace quillmar::connection
