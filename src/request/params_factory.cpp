#include "request/params_factory.h"

namespace quillmar::request {

namespace {

constexpr std::string_view kLastInsertId = "lastInsertId";

bool UsesRawDataPassthrough(const interfaces::QueryPtr& query) {
  auto* passthrough = dynamic_cast<const interfaces::JavascriptQueryRawDataPassthroughInterface*>(query.get());
  return passthrough != nullptr && passthrough->GetRawDataPassthrough();
}

}  // namespace

Result<interfaces::QueryContextPtr> paramsFactory::NewQueryFromData(const Context& ctx,
                                                                    const interfaces::QueryPtr& query,
                                                                    const Map& data) const {
  auto safe = paramsParser->Parse(ctx, query, data);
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
  auto safe = paramsParser->Parse(parent.GetContext(), query, source);
  if (!safe.ok()) return safe.error();
  auto params = std::make_shared<interfaces::RequestParams>();
  params->DataSafe = std::move(safe).value();
  params->Ctx = parent.GetContext();
  params->SqlTxConnection = parent.GetSqlTxConnection();
  params->SqlTxConnectionId = parent.GetSqlTxConnectionId();
  params->BaseRequestData = parent.GetBaseRequestData();
  return interfaces::QueryContextPtr(std::move(params));
}

interfaces::QueryContextPtr NewQueryContextWithTxConnection(interfaces::SqlTxPtr tx, std::string tx_connection_id,
                                                            const interfaces::QueryContextDataInterface& data) {
  auto params = std::make_shared<interfaces::RequestParams>();
  // Entries are shared, immutable values: the copy holds the very same ones.
  params->DataSafe = data.GetSafeData();
  params->Ctx = data.GetContext();
  params->SqlTxConnection = std::move(tx);
  params->SqlTxConnectionId = std::move(tx_connection_id);
  params->BaseRequestData = data.GetBaseRequestData();
  return params;
}

interfaces::QueryContextPtr NewQueryWithLastInsertId(const interfaces::QueryContextDataInterface& data,
                                                     interfaces::SafeParamPtr value) {
  auto params = std::make_shared<interfaces::RequestParams>();
  params->DataSafe = data.GetSafeData();
  params->DataSafe.insert_or_assign(std::string(kLastInsertId), std::move(value));
  params->Ctx = data.GetContext();
  params->SqlTxConnection = data.GetSqlTxConnection();
  params->SqlTxConnectionId = data.GetSqlTxConnectionId();
  params->BaseRequestData = data.GetBaseRequestData();
  return params;
}

}  // namespace quillmar::request
