#pragma once

#include <memory>
#include <optional>
#include <string>

#include "interfaces/app_modules.h"
#include "interfaces/auth.h"
#include "interfaces/config.h"
#include "interfaces/dir.h"
#include "interfaces/query.h"
#include "interfaces/request_param_interface.h"
#include "interfaces/sql_statements.h"
#include "interfaces/sql.h"
#include "js/connection_interfaces.h"
#include "js/logic_js_service.h"
#include "js/runner_javascript.h"

namespace quillmar::js {

/// What a builder script composed: the select, count and statement texts and
/// the parameters to bind. Filled during the script, read after it ended.
class queryBuilder final : public interfaces::SelectPaginatedInterface {
 public:
  /// The parameters the script set; empty when it never did.
  Map GetParams() const { return data ? *data : Map{}; }
  const std::string& GetQuery() const override { return Query; }
  const std::string& GetCountQuery() const override { return QueryCount; }
  const std::string& GetQueryExecute() const { return QueryExecute; }

  std::optional<Map> data;
  std::string Query;
  std::string QueryExecute;
  std::string QueryCount;
};

/// The builder's parameters as the safe values of the built SQL: each one
/// required, with its own value and no SQL text.
interfaces::SafeData SafeParamsList(const Map& params);

/// setQuery, setQueryExec, setExecQuery, setParams, setCountQuery bound to `builder`.
Globals BuilderFunctions(std::shared_ptr<queryBuilder> builder, RunAlive alive);

/// Runs "sql-builder" queries: the script composes SQL, which then runs on the
/// query's SQL connection (or the caller's transaction on it) with the shared
/// fetcher, counter and statement executor. On the pool the fetch and the count
/// run at the same time; in a transaction one after the other. Thread-safe.
class runnerSqlBuilder final : public interfaces::QueryRunnerInterface {
 public:
  runnerSqlBuilder(engine::Host& host, JavascriptConnectionFactoryPtr js_connection, interfaces::SqlDataFetcherPtr data_fetcher,
                   interfaces::SqlDataCounterPtr data_counter, interfaces::SqlDataExecPtr sql_exec,
                   std::shared_ptr<const interfaces::SqlExecutorSelectorInterface> select_connection,
                   std::shared_ptr<const interfaces::CurrentUserFetcherInterface> current_user_fetcher,
                   std::shared_ptr<const interfaces::ConfigInterface> config,
                   std::shared_ptr<const interfaces::DirSingleFileReaderInterface> directory,
                   std::shared_ptr<const interfaces::DirSingleFileReaderInterface> main_directory)
      : host_(host),
        js_connection_(std::move(js_connection)),
        data_fetcher_(std::move(data_fetcher)),
        data_counter_(std::move(data_counter)),
        sql_exec_(std::move(sql_exec)),
        select_connection_(std::move(select_connection)),
        environment_{std::move(current_user_fetcher), std::move(config), std::move(directory),
                    std::move(main_directory)} {}

  Result<Value> Run(const Context& ctx, const interfaces::QueryPtr& query,
                    const interfaces::QueryContextDataInterface& params) override;

 private:
  // Built by main before the script family, which it outlives.
  engine::Host& host_;
  JavascriptConnectionFactoryPtr js_connection_;
  interfaces::SqlDataFetcherPtr data_fetcher_;
  interfaces::SqlDataCounterPtr data_counter_;
  interfaces::SqlDataExecPtr sql_exec_;
  std::shared_ptr<const interfaces::SqlExecutorSelectorInterface> select_connection_;
  scriptEnvironment environment_;
};

}  // namespace quillmar::js
