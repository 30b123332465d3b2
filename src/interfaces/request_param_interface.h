#pragma once

#include <map>
#include <memory>
#include <string>

#include "common/context.h"
#include "common/error.h"
#include "common/value.h"
#include "interfaces/query.h"

namespace quillmar::interfaces {

/// An open SQL transaction; specified with the SQL connections.
class SqlTransactionInterface;
using SqlTxPtr = std::shared_ptr<SqlTransactionInterface>;

/// One parsed, sanitised parameter value of a run.
class RequestParamSafeInterface {
 public:
  virtual ~RequestParamSafeInterface() = default;
  virtual const Value& GetData() const = 0;
  virtual const std::string& GetName() const = 0;
  virtual const QueryParamPtr& GetParam() const = 0;
  /// The SQL text of a parameter filled by SQL, else empty.
  virtual const std::string& GetSqlValue() const = 0;
};
using SafeParamPtr = std::shared_ptr<const RequestParamSafeInterface>;
using SafeData = std::map<std::string, SafeParamPtr, std::less<>>;

/// The one record answering RequestParamSafeInterface.
struct RequestParamSafeData final : RequestParamSafeInterface {
  QueryParamPtr Param;
  Value Data;
  std::string SqlValue;

  RequestParamSafeData(QueryParamPtr param, Value data, std::string sql_value)
      : Param(std::move(param)), Data(std::move(data)), SqlValue(std::move(sql_value)) {}
  const Value& GetData() const override { return Data; }
  const std::string& GetName() const override { return Param->GetName(); }
  const QueryParamPtr& GetParam() const override { return Param; }
  const std::string& GetSqlValue() const override { return SqlValue; }
};

class QueryContextSafeDataInterface {
 public:
  virtual ~QueryContextSafeDataInterface() = default;
  virtual const SafeData& GetSafeData() const = 0;
};

/// The parameter set of one query run. Never changed after creation.
class QueryContextDataInterface : public QueryContextSafeDataInterface {
 public:
  /// The raw request data the run started from.
  virtual const Map& GetBaseRequestData() const = 0;
  virtual const Context& GetContext() const = 0;
  /// The open transaction the run must use, or null.
  virtual const SqlTxPtr& GetSqlTxConnection() const = 0;
  /// The connection identifier of that transaction; empty when none.
  virtual const std::string& GetSqlTxConnectionId() const = 0;
};
using QueryContextPtr = std::shared_ptr<const QueryContextDataInterface>;

/// The system's one record answering QueryContextDataInterface.
struct RequestParams final : QueryContextDataInterface {
  SafeData DataSafe;
  Context Ctx = Context::Background();
  SqlTxPtr SqlTxConnection;
  std::string SqlTxConnectionId;
  Map BaseRequestData;

  const SafeData& GetSafeData() const override { return DataSafe; }
  const Map& GetBaseRequestData() const override { return BaseRequestData; }
  const Context& GetContext() const override { return Ctx; }
  const SqlTxPtr& GetSqlTxConnection() const override { return SqlTxConnection; }
  const std::string& GetSqlTxConnectionId() const override { return SqlTxConnectionId; }
};

class ParamsFactoryNewQueryFromParent {
 public:
  virtual ~ParamsFactoryNewQueryFromParent() = default;
  /// A child run: the parent's context and transaction, the child's parameters.
  virtual Result<QueryContextPtr> NewQueryFromParent(const QueryPtr& query, const QueryContextDataInterface& parent,
                                                     const Map& data) const = 0;
};

/// Turns raw data into a query's safe parameter set. Thread-safe.
class ParamsFactoryInterface : public ParamsFactoryNewQueryFromParent {
 public:
  virtual Result<QueryContextPtr> NewQueryFromData(const Context& ctx, const QueryPtr& query,
                                                   const Map& data) const = 0;
};

/// Runs one query. Blocks until done or the context ends; thread-safe.
class QueryRunnerInterface {
 public:
  virtual ~QueryRunnerInterface() = default;
  virtual Result<Value> Run(const Context& ctx, const QueryPtr& query, const QueryContextDataInterface& params) = 0;
};
using QueryRunnerPtr = std::shared_ptr<QueryRunnerInterface>;

class QueryRunnerInterfaceSetter {
 public:
  virtual ~QueryRunnerInterfaceSetter() = default;
  /// Registers the runner of one query type; done at start-up only.
  virtual void AddQueryRunner(std::string type, QueryRunnerPtr runner) = 0;
};

/// A link of the runner chain: registration goes to the end, runs pass every link.
class RunnerInterfaceComplex : public QueryRunnerInterface, public QueryRunnerInterfaceSetter {};

/// Status-aware: a result or error answered with its own status, headers and data.
class HttpResponseInterface {
 public:
  virtual ~HttpResponseInterface() = default;
  virtual Value GetData() const = 0;
  virtual std::map<std::string, std::string> GetHeaders() const = 0;
  virtual int GetStatusCode() const = 0;
};

/// An error that carries an inner error.
class HttpResponseErrorInterface {
 public:
  virtual ~HttpResponseErrorInterface() = default;
  virtual std::string Error() const = 0;
  virtual quillmar::Error GetError() const = 0;
};

}  // namespace quillmar::interfaces
