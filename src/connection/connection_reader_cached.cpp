#include "connection/connection_reader_cached.h"

#include "connection/connection_factory.h"
#include "connection/connection_factory_env.h"
#include "connection/connection_factory_json.h"
#include "connection/connection_reader.h"

namespace quillmar::connection {

Error readerCached::LoadOnce(const Context& ctx) const {
  Error load_err;
  std::call_once(once_, [&] {
    std::unique_lock lock(lock_);
    auto loaded = Parent->GetConnections(ctx);
    if (loaded.ok()) {
      data_ = std::move(loaded).value();
    } else {
      load_err = loaded.error();
    }
  });
  return load_err;
}

Result<std::vector<interfaces::ConnectionPtr>> readerCached::GetConnections(const Context& ctx) const {
  if (!UseCache->UseCache()) return Parent->GetConnections(ctx);
  if (Error err = LoadOnce(ctx)) return err;
  std::shared_lock lock(lock_);
  return data_;
}

Result<interfaces::ConnectionPtr> readerCached::GetConnection(const Context& ctx, std::string_view id) const {
  if (!UseCache->UseCache()) return Parent->GetConnection(ctx, id);
  if (Error err = LoadOnce(ctx)) return err;
  std::shared_lock lock(lock_);
  return FindConnection(data_, id);
}

std::shared_ptr<interfaces::ConnectionListInterface> NewConnectionList(
    std::shared_ptr<const interfaces::ConnectionFactoryInterface> types,
    std::shared_ptr<const interfaces::DirFileListReaderInterface> file_reader,
    std::shared_ptr<const interfaces::EnvReaderInterface> env_reader,
    std::shared_ptr<const interfaces::UseCacheInterface> use_cache) {
  auto decoding = std::make_shared<factoryJson>(std::move(types));
  auto with_env = std::make_shared<factoryEnv>(std::move(decoding), std::move(env_reader));
  auto reader = std::make_shared<connectionReader>(std::move(with_env), std::move(file_reader));
  return std::make_shared<readerCached>(std::move(reader), std::move(use_cache));
}

}  // namespace quillmar::connection
