// Safe values built the way the parameter factory builds them: a declaration
// from the SQL records and the parsed value.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "interfaces/request_param_interface.h"
#include "mysql/query_definitions.h"

namespace quillmar::mysql::testing_support {

inline interfaces::SafeParamPtr SafeValue(std::string name, Value data, std::string sql_value = {}) {
  SqlQueryParam param;
  param.Name = std::move(name);
  if (!sql_value.empty()) param.SqlValue = sql_value;
  return std::make_shared<interfaces::RequestParamSafeData>(SqlQueryParam::Share(std::move(param)), std::move(data),
                                                            std::move(sql_value));
}

inline interfaces::SafeData Safe(std::initializer_list<std::pair<std::string, Value>> values) {
  interfaces::SafeData safe;
  for (const auto& [name, value] : values) safe[name] = SafeValue(name, value);
  return safe;
}

}  // namespace quillmar::mysql::testing_support
