#pragma once

#include <memory>
#include <string>

#include "interfaces/request_param_interface.h"
#include "mysql/connection_selector.h"
#include "mysql/formatter.h"
#include "mysql/logic_data_fetcher.h"
#include "mysql/logic_exec.h"
#include "mysql/query_definitions.h"

namespace quillmar::mysql {

/// The declaration of the value the insert adds for its select after insert.
class lastInsertIdParam final : public interfaces::QueryParamTypeInterface {
 public:
  const std::string& GetName() const override;
  bool IsRequired() const override { return true; }
};

/// The inserted row's identifier as a safe value named "lastInsertId" (null when
/// the database reported none).
class lastInsertId final : public interfaces::RequestParamSafeInterface,
                           public interfaces::QueryParamInternallyCreatedDataInterface {
 public:
  explicit lastInsertId(Value data);

  const Value& GetData() const override { return data_; }
  const std::string& GetName() const override { return param_->GetName(); }
  const interfaces::QueryParamPtr& GetParam() const override { return param_; }
  const std::string& GetSqlValue() const override { return empty_; }
  Value GetInternalData() const override { return data_; }
  interfaces::QueryParamPtr GetInternallyCreatedParam() const override { return param_; }

 private:
  Value data_;
  interfaces::QueryParamPtr param_;
  std::string empty_;
};

/// The select-after-insert text as the fetcher reads it.
class sqlInsertSelectObj final : public SqlSelectQueryInterface {
 public:
  explicit sqlInsertSelectObj(const std::string& query) : query_(query) {}
  const std::string& GetQuery() const override { return query_; }

 private:
  const std::string& query_;
};

/// Runs "sql-insert": INSERT INTO table (columns) VALUES (...) with one column per
/// safe value (an SQL expression from the file written as it is, every other value
/// bound), then, when the file has one, the select after insert with
/// :lastInsertId on the same executor; its first row becomes "data".
class runnerInsert final : public interfaces::QueryRunnerInterface {
 public:
  runnerInsert(SqlDataExecPtr sql_exec, SqlDataFetcherPtr data_fetcher,
               std::shared_ptr<const mysql::SelectConnection> select_connection,
               std::shared_ptr<const sqlDriverFormatterManager> formatter,
               std::shared_ptr<const interfaces::ParamsFactoryNewQueryFromParent> params_factory)
      : sql_exec_(std::move(sql_exec)),
        sql_data_fetcher_(std::move(data_fetcher)),
        select_connection_(std::move(select_connection)),
        formatter_(std::move(formatter)),
        params_factory_(std::move(params_factory)) {}

  Result<Value> Run(const Context& ctx, const interfaces::QueryPtr& query,
                    const interfaces::QueryContextDataInterface& params) override;

 private:
  SqlDataExecPtr sql_exec_;
  SqlDataFetcherPtr sql_data_fetcher_;
  std::shared_ptr<const mysql::SelectConnection> select_connection_;
  std::shared_ptr<const sqlDriverFormatterManager> formatter_;
  // Held for child runs; the select after insert reuses the run's own values.
  std::shared_ptr<const interfaces::ParamsFactoryNewQueryFromParent> params_factory_;
};

}  // namespace quillmar::mysql
