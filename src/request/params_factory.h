#pragma once

#include <memory>
#include <string>

#include "interfaces/request_param_interface.h"
#include "request/logic_request_params_parser.h"

namespace quillmar::request {

/// Builds the context data of query runs: top-level runs from raw request data,
/// child runs (a query run from inside another) with the parent's context,
/// transaction and base request data. Stateless and safe from any number of threads.
class paramsFactory final : public interfaces::ParamsFactoryInterface {
 public:
  explicit paramsFactory(std::shared_ptr<const queryParamsParser> params_parser)
      : params_parser_(std::move(params_parser)) {}

  Result<interfaces::QueryContextPtr> NewQueryFromData(const Context& ctx, const interfaces::QueryPtr& query,
                                                       const Map& data) const override;
  /// A child that declares raw data passthrough is parsed from the parent's base
  /// request data instead of `data`.
  Result<interfaces::QueryContextPtr> NewQueryFromParent(const interfaces::QueryPtr& query,
                                                         const interfaces::QueryContextDataInterface& parent,
                                                         const Map& data) const override;

 private:
  std::shared_ptr<const queryParamsParser> params_parser_;
};

/// The same run bound to an open transaction: same safe data, context and base
/// request data.
interfaces::QueryContextPtr NewQueryContextWithTxConnection(interfaces::SqlTxPtr tx, std::string tx_connection_id,
                                                            const interfaces::QueryContextDataInterface& data);

/// The same run with `value` under "lastInsertId" in its safe data (replacing an
/// entry of that name).
interfaces::QueryContextPtr NewQueryWithLastInsertId(const interfaces::QueryContextDataInterface& data,
                                                     interfaces::SafeParamPtr value);

}  // namespace quillmar::request
