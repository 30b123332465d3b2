#pragma once

#include <memory>

#include "interfaces/app_modules.h"
#include "interfaces/connection.h"
#include "interfaces/request_param_interface.h"
#include "interfaces/sql.h"
#include "mysql/connection_selector.h"
#include "mysql/logic_counter.h"
#include "mysql/logic_data_fetcher.h"
#include "mysql/logic_exec.h"

namespace quillmar::mysql {

/// The SQL pieces the script family reuses; single shared instances.
struct SqlDependencies {
  std::shared_ptr<interfaces::SqlConnectionInterface> Connection;
  SqlDataFetcherPtr DataFetcher;
  SqlDataCounterPtr DataCounter;
  SqlDataExecPtr SqlDataExec;
  std::shared_ptr<const mysql::SelectConnection> SelectConnection;
};

/// Builds the SQL family once at start-up and registers its six runners through
/// `runner_registry` (the outermost link of the runner chain): sql-select-paginated,
/// sql-select, sql-insert, sql-exec, sql-update, sql-delete.
SqlDependencies Factory(interfaces::QueryRunnerInterfaceSetter& runner_registry,
                        std::shared_ptr<const interfaces::ConnectionListSingleInterface> connection_list,
                        std::shared_ptr<const interfaces::ParamsFactoryNewQueryFromParent> params_factory,
                        std::shared_ptr<interfaces::DebugLoggerInterface> debugger);

}  // namespace quillmar::mysql
