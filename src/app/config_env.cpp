/*
 * Takes the configuration from the wrapped loader, overlays non-empty environment values on a copy
 * of its top-level scalars, and pairs that copy with the unchanged internal section.
 */
#include "app/config_env.h"

#include "app/config.h"

namespace quillmar::app {

Result<interfaces::ConfigPtr> configEnvLoader::GetConfig(const Context& ctx) const {
  Result<interfaces::ConfigPtr> loaded = fetcher_->GetConfig(ctx);
  if (!loaded.ok()) return loaded.error();
  const interfaces::ConfigPtr& base = *loaded;

  Map data = base->GetData(ctx);
  for (auto& [key, value] : data) {
    if (!value.IsString() && !value.IsNumber() && !value.IsBool()) continue;
    // With EnvReader behind env_, key "site-name" asks for "config.site-name", which is variable
    // CONFIG_SITE_NAME.
    std::string setting = "config." + key;
    if (!env_->HasEnv(ctx, setting)) continue;
    if (value.IsString()) {
      value = Value(env_->ReadString(ctx, setting));
    } else if (value.IsNumber()) {
      // Text that EnvReader cannot parse yields 0, which replaces the loaded number.
      value = Value(env_->ReadInt(ctx, setting));
    } else {
      value = Value(env_->ReadBool(ctx, setting));
    }
  }
  // The section is shared with the loaded configuration, which it keeps alive.
  std::shared_ptr<const interfaces::ConfigInternalInterface> section(base, &base->GetInternalConfig());
  return interfaces::ConfigPtr(std::make_shared<const Config>(std::move(data), std::move(section)));
}

}  // namespace quillmar::app
