#include "request/params_errors.h"

#include <fmt/format.h>

namespace quillmar::request {

std::string queryParamsParserErrors::Text() const {
  return fmt::format("required paramms were not provided: {}", fmt::join(required_params_, ","));
}

Value queryParamsParserErrors::GetData() const {
  List names;
  names.reserve(required_params_.size());
  for (const auto& name : required_params_) names.emplace_back(name);
  return Map{{"message", "required parameters are not provided"}, {"params", std::move(names)}};
}

std::string queryParamsTypeErrors::Text() const {
  std::vector<std::string> parts;
  parts.reserve(wrong_params_.size());
  for (const auto& p : wrong_params_) parts.push_back(fmt::format("{} ({})", p.name, p.type));
  return fmt::format("params do not have their declared types: {}", fmt::join(parts, ","));
}

Value queryParamsTypeErrors::GetData() const {
  List names;
  Map types;
  names.reserve(wrong_params_.size());
  for (const auto& p : wrong_params_) {
    names.emplace_back(p.name);
    types.Set(p.name, Value(p.type));
  }
  return Map{{"message", "parameters do not have their declared types"},
             {"params", std::move(names)},
             {"types", std::move(types)}};
}

}  // namespace quillmar::request
