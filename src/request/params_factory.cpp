#include "request/params_factory.h"

namespace quillmar::request {

namespace {

constexpr std::string_view kLastInsertId = "lastInsertId";

bool UsesRawDataPassthrough(const interfaces::QueryPtr& query) {
  auto* passthrough = dynamic_cast<const interfaces::JavascriptQueryRawDataPassthroughInterface*>(query.get());
  return passthrough != nullptr && passthrough->GetRawDataPassthrough();
}

// A parameter set with `safe` that runs where `from` runs: its context, its
// transaction and its base request data.
std::shared_ptr<interfaces::RequestParams> RunningLike(const interfaces::QueryContextDataInterface& from,
                                                       interfaces::SafeData safe) {
  auto params = std::make_shared<interfaces::RequestParams>();
  params->DataSafe = std::move(safe);
  params->Ctx = from.GetContext();
  params->SqlTxConnection = from.GetSqlTxConnection();
  params->SqlTxConnectionId = from.GetSqlTxConnectionId();
  params->BaseRequestData = from.GetBaseRequestData();
  return params;
}

}  // namespace

Result<interfaces::QueryContextPtr> paramsFactory::NewQueryFromData(const Context& ctx,
                                                                    const interfaces::QueryPtr& query,
                                                                    const Map& data) const {
  auto safe = params_parser_->Parse(ctx, query, data);
  if (!safe.ok()) return safe.error();
  auto params = std::make_shared<interfaces::RequestParams>();
  params->DataSafe = std::move(safe).value();
  params->Ctx = ctx;
  params->BaseRequestData = data;
  return interfaces::QueryContextPtr(std::move(params));
}

Result<interfaces::QueryContextPtr> paramsFactory::NewQueryFromParent(
    const interfaces::QueryPtr& query, const interfaces::QueryContextDataInterface& parent, const Map& data) const {
  // The parser only reads the source, so neither the caller's map nor the
  // parent's base data can change here.
  const Map& source = UsesRawDataPassthrough(query) ? parent.GetBaseRequestData() : data;
  // The parent's context: same current user, same deadline.
  auto safe = params_parser_->Parse(parent.GetContext(), query, source);
  if (!safe.ok()) return safe.error();
  return interfaces::QueryContextPtr(RunningLike(parent, std::move(safe).value()));
}

interfaces::QueryContextPtr NewQueryContextWithTxConnection(interfaces::SqlTxPtr tx, std::string tx_connection_id,
                                                            const interfaces::QueryContextDataInterface& data) {
  // Entries are shared, immutable values: the copy holds the very same ones.
  auto params = RunningLike(data, data.GetSafeData());
  params->SqlTxConnection = std::move(tx);
  params->SqlTxConnectionId = std::move(tx_connection_id);
  return params;
}

interfaces::QueryContextPtr NewQueryWithLastInsertId(const interfaces::QueryContextDataInterface& data,
                                                     interfaces::SafeParamPtr value) {
  auto params = RunningLike(data, data.GetSafeData());
  params->DataSafe.insert_or_assign(std::string(kLastInsertId), std::move(value));
  return params;
}

}  // namespace quillmar::request
