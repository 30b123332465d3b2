#pragma once

#include <string>

#include "common/value.h"
#include "interfaces/query.h"

namespace quillmar::interfaces {

/// The keys every declared parameter has, whatever its query type: `name`,
/// `required`, `default` (null: none) and `serverValue` (a JSONPath expression
/// over server-side data; empty: none). Query types derive their parameter
/// records from it and decode these keys themselves, next to their own.
class QueryParamFields : public QueryParamTypeInterface,
                         public QueryParamDefaultValueInterface,
                         public QueryParamServerSideDataInterface {
 public:
  const std::string& GetName() const override { return Name; }
  bool IsRequired() const override { return Required; }
  const Value& GetDefaultValue() const override { return Default; }
  const std::string& GetServerSideData() const override { return ServerValue; }

  std::string Name;
  bool Required = false;
  Value Default;
  std::string ServerValue;
};

}  // namespace quillmar::interfaces
