#pragma once

#include <memory>
#include <string>

#include "common/single_flight_cache.h"
#include "interfaces/app_modules.h"
#include "js/connection_interfaces.h"

namespace quillmar::js {

/// The program cache shared by the script and builder runners. With the cache
/// switch on, a file is compiled once and kept until the process ends (a failed
/// compile is not kept, so the next use tries again); with it off, every call
/// reads and compiles afresh. Lookups share the read lock; a miss holds the write
/// lock while the file is read and compiled.
class ConnectionCached final : public JavascriptConnectionFactoryInterface {
 public:
  ConnectionCached(JavascriptConnectionFactoryPtr parent, std::shared_ptr<const interfaces::UseCacheInterface> use_cache)
      : Parent(std::move(parent)), UseCache(std::move(use_cache)) {}

  Result<JavascriptConnectionPtr> GetConnection(const Context& ctx, std::string_view file) override;

  const std::string& GetId() const { return JavascriptTypeName(); }
  const std::string& GetType() const { return JavascriptTypeName(); }

  JavascriptConnectionFactoryPtr Parent;
  std::shared_ptr<const interfaces::UseCacheInterface> UseCache;

 private:
  SingleFlightCache<JavascriptConnectionPtr> programs_;
};

}  // namespace quillmar::js
