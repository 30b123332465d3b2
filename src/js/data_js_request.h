#pragma once

#include <memory>
#include <string>

#include "common/value.h"
#include "interfaces/request_param_interface.h"

namespace quillmar::js {

/// A declared parameter without a value in a script run: null data, no SQL text.
class runnerNullableParam final : public interfaces::RequestParamSafeInterface {
 public:
  explicit runnerNullableParam(interfaces::QueryParamPtr param) : Param(std::move(param)) {}
  const Value& GetData() const override { return Data; }
  const std::string& GetName() const override { return Param->GetName(); }
  const interfaces::QueryParamPtr& GetParam() const override { return Param; }
  const std::string& GetSqlValue() const override { return SqlValue; }

  interfaces::QueryParamPtr Param;
  Value Data;
  std::string SqlValue;
};

/// The context data of a script run: the received data, with every declared
/// parameter that has no value present as null. Everything else is the
/// parent's. `parent` must outlive it (it lives for one run).
class runnerNullableParams final : public interfaces::QueryContextDataInterface {
 public:
  runnerNullableParams(interfaces::QueryPtr query, const interfaces::QueryContextDataInterface& parent);

  const interfaces::SafeData& GetSafeData() const override { return safe_; }
  const Map& GetBaseRequestData() const override { return parent_.GetBaseRequestData(); }
  const Context& GetContext() const override { return parent_.GetContext(); }
  const interfaces::SqlTxPtr& GetSqlTxConnection() const override { return parent_.GetSqlTxConnection(); }
  const std::string& GetSqlTxConnectionId() const override { return parent_.GetSqlTxConnectionId(); }

  const interfaces::QueryPtr& Query() const { return query_general_; }

 private:
  interfaces::QueryPtr query_general_;
  const interfaces::QueryContextDataInterface& parent_;
  interfaces::SafeData safe_;
};

/// The script's `request` value: {params: {name: data, ...}}, with `offset`
/// computed from "page" and "limit" when the values have no "offset".
Value RequestObject(const interfaces::SafeData& safe);

}  // namespace quillmar::js
