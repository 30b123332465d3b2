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

}  // namespace quillmar::request
