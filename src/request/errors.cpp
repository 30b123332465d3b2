/*
 * Renders two parameter errors, each as a one-line log text and as a map for the HTTP answer.
 * Every method walks its stored vector front to back, so names come out in the order the
 * constructor received them.
 */
#include "request/errors.h"

#include <fmt/format.h>

namespace quillmar::request {

std::string queryParamsParserErrors::Text() const {
  return fmt::format("required paramms were not provided: {}", fmt::join(requiredParams, ","));
}

Value queryParamsParserErrors::GetData() const {
  List names;
  names.reserve(requiredParams.size());
  for (const auto& name : requiredParams) names.emplace_back(name);
  return Map{{"message", "required parameters are not provided"}, {"params", std::move(names)}};
}

// Entries {a, x} and {b, y} give "a (x),b (y)" after the prefix.
std::string queryParamsTypeErrors::Text() const {
  std::vector<std::string> parts;
  parts.reserve(wrongParams.size());
  for (const auto& p : wrongParams) parts.push_back(fmt::format("{} ({})", p.name, p.type));
  return fmt::format("params do not have their declared types: {}", fmt::join(parts, ","));
}

// `names` keeps the order, while `types` is keyed by name for lookup.
Value queryParamsTypeErrors::GetData() const {
  List names;
  Map types;
  names.reserve(wrongParams.size());
  for (const auto& p : wrongParams) {
    names.emplace_back(p.name);
    types.Set(p.name, Value(p.type));
  }
  return Map{{"message", "parameters do not have their declared types"},
             {"params", std::move(names)},
             {"types", std::move(types)}};
}

}  // namespace quillmar::request
