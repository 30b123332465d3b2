#pragma once

#include <memory>

#include "app/config_quillmar.h"
#include "interfaces/config.h"
#include "interfaces/dir.h"

namespace quillmar::app {

/// The loaded configuration: the project data of config.json (without its
/// `quillmar` key) and the system's own section. Read-only once built.
class Config final : public interfaces::ConfigInterface {
 public:
  Config() : Quillmar(std::make_shared<const configQuillmarImpl>()) {}
  Config(Map data, std::shared_ptr<const interfaces::ConfigInternalInterface> section)
      : Data(std::move(data)), Quillmar(std::move(section)) {}

  const Map& GetData(const Context& ctx) const override;
  Value GetInterfaceData() const override;
  const interfaces::ConfigInternalInterface& GetInternalConfig() const override;

  /// JSON numbers are doubles here until an environment override makes them integers.
  Map Data;
  std::shared_ptr<const interfaces::ConfigInternalInterface> Quillmar;
};

/// Loads config.json from the project directory. An absent or unreadable file
/// gives the defaults; a file that is not a JSON object, or a `quillmar` member
/// of the wrong shape, is an error.
class ConfigFetcher final : public interfaces::ConfigLoaderInterface {
 public:
  explicit ConfigFetcher(std::shared_ptr<const interfaces::DirSingleFileReaderInterface> root)
      : root_(std::move(root)) {}

  Result<interfaces::ConfigPtr> GetConfig(const Context& ctx) const override;

  /// Decodes the bytes of config.json.
  static Result<interfaces::ConfigPtr> Decode(std::string_view text);

 private:
  std::shared_ptr<const interfaces::DirSingleFileReaderInterface> root_;
};

}  // namespace quillmar::app
