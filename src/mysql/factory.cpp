/*
 * Wires the SQL query family together. The shared parts are built first, in order of dependency,
 * then each runner is registered under its query type with the parts it needs. The returned
 * dependencies are the same objects the runners hold, so code that uses them works on the same
 * pools.
 */
#include "mysql/factory.h"

#include "mysql/connection_cache.h"
#include "mysql/formatter.h"
#include "mysql/logic_query_parser.h"
#include "mysql/logic_row_scanner.h"
#include "mysql/runner_delete.h"
#include "mysql/runner_exec.h"
#include "mysql/runner_insert.h"
#include "mysql/runner_select.h"
#include "mysql/runner_select_paginated.h"
#include "mysql/runner_update.h"

namespace quillmar::mysql {

interfaces::SqlDependencies Factory(interfaces::QueryRunnerInterfaceSetter& runner_registry,
                        std::shared_ptr<const interfaces::ConnectionListSingleInterface> connection_list,
                        std::shared_ptr<const interfaces::ParamsFactoryNewQueryFromParent> params_factory,
                        std::shared_ptr<interfaces::DebugLoggerInterface> debugger) {
  // The selector, the paginated runner and the returned dependencies must share this one cache. A
  // second cache would open its own pool for the same identifier, and the configured connection
  // limit would then apply twice.
  auto connection = std::make_shared<connectionCache>(std::make_shared<connectionFactory>(connection_list));
  // Takes the connection list, not the cache: finding the driver needs only the record, so no
  // database is contacted for it.
  auto formatter = std::make_shared<const sqlDriverFormatterManager>(sqlDriverFormatterManager::DefaultFormatters(),
                                                                     connection_list);
  // One parser serves the fetcher, counter, statement executor and update runner, so a change to
  // it affects reads and writes alike.
  auto parser = std::make_shared<const queryParser>();
  auto fetcher = std::make_shared<const sqlDataFetcher>(std::make_shared<const rowScanner>(), parser, debugger);
  auto counter = std::make_shared<const sqlResultsCounter>(fetcher, parser);
  auto exec = std::make_shared<const sqlExec>(parser, debugger);
  auto selector = std::make_shared<const SelectConnection>(connection);

  // This runner gets the connection cache itself as well as the selector, unlike the others.
  runner_registry.AddQueryRunner("sql-select-paginated",
                                 std::make_shared<runnerSelectPaginated>(connection, counter, fetcher, selector));
  runner_registry.AddQueryRunner("sql-select", std::make_shared<runnerSelect>(fetcher, selector));
  // Insert is the one runner given both the statement executor and the fetcher.
  runner_registry.AddQueryRunner("sql-insert",
                                 std::make_shared<runnerInsert>(exec, fetcher, selector, formatter, params_factory));
  // No formatter is passed here, while insert, update and delete each get one.
  runner_registry.AddQueryRunner("sql-exec", std::make_shared<runnerExecRunner>(exec, selector));
  runner_registry.AddQueryRunner("sql-update", std::make_shared<runnerUpdate>(parser, exec, selector, formatter));
  runner_registry.AddQueryRunner("sql-delete", std::make_shared<runnerDelete>(exec, selector, formatter));

  return interfaces::SqlDependencies{connection, fetcher, counter, exec, selector};
}

}  // namespace quillmar::mysql
