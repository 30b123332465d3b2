#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/context.h"
#include "common/error.h"
#include "common/value.h"

namespace quillmar::interfaces {

class ConfigInternalAuthGetterInterface {
 public:
  virtual ~ConfigInternalAuthGetterInterface() = default;
  virtual std::string GetAuthQuery(const Context& ctx) const = 0;
  virtual std::string GetAuthJwtAlg(const Context& ctx) const = 0;
  virtual std::string GetAuthJwtCertificatePath(const Context& ctx) const = 0;
};

/// The system's own settings (the `quillmar` section of config.json).
class ConfigInternalInterface : public ConfigInternalAuthGetterInterface {
 public:
  /// Read and write time-out of the HTTP server; 90 when not positive.
  virtual int64_t GetHttpTimeoutSeconds(const Context& ctx) const = 0;
  /// Largest request body the HTTP server accepts (413 beyond); 32 MiB when not positive.
  virtual int64_t GetHttpMaxBodyBytes(const Context&) const { return kDefaultHttpMaxBodyBytes; }

  static constexpr int64_t kDefaultHttpMaxBodyBytes = int64_t{32} << 20;
};

/// The loaded configuration; read-only after start-up, safe to share.
class ConfigInterface {
 public:
  virtual ~ConfigInterface() = default;
  /// config.json without its `quillmar` key, after environment overrides.
  virtual const Map& GetData(const Context& ctx) const = 0;
  /// The same map as a generic value.
  virtual Value GetInterfaceData() const = 0;
  virtual const ConfigInternalInterface& GetInternalConfig() const = 0;
};

using ConfigPtr = std::shared_ptr<const ConfigInterface>;

class ConfigLoaderInterface {
 public:
  virtual ~ConfigLoaderInterface() = default;
  virtual Result<ConfigPtr> GetConfig(const Context& ctx) const = 0;
};

}  // namespace quillmar::interfaces
