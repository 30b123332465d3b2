#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "interfaces/app_modules.h"

namespace quillmar::app {

/// The variable name of a dotted setting name: upper-cased, then every "-" and
/// "." turned into "_" ("main-db.dns" -> "MAIN_DB_DNS").
std::string EnvVariableName(std::string_view setting);

/// Reads environment overrides. Messages about unused or unparsable variables
/// go, once each, to the debug logger. Only reads the process environment.
class EnvReader final : public interfaces::EnvReaderInterface {
 public:
  explicit EnvReader(std::shared_ptr<interfaces::DebugLoggerInterface> logger) : logger_(std::move(logger)) {}

  /// True when the variable is set and not empty; otherwise hints at it.
  bool HasEnv(const Context& ctx, std::string_view setting) const override;
  /// The variable's value, empty when unset.
  std::string ReadString(const Context& ctx, std::string_view setting) const override;
  /// A base-10 integer with an optional sign; 0 when it does not parse.
  int64_t ReadInt(const Context& ctx, std::string_view setting) const override;
  /// 1/t/T/TRUE/true/True or 0/f/F/FALSE/false/False; false otherwise.
  bool ReadBool(const Context& ctx, std::string_view setting) const override;

 private:
  std::shared_ptr<interfaces::DebugLoggerInterface> logger_;
};

}  // namespace quillmar::app
