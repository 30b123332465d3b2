#pragma once

#include <memory>

#include "interfaces/app_modules.h"
#include "interfaces/connection.h"
#include "interfaces/request_param_interface.h"
#include "interfaces/sql_statements.h"

namespace quillmar::mysql {


/// Builds the SQL family once at start-up and registers its six runners through
/// `runner_registry` (the outermost link of the runner chain): sql-select-paginated,
/// sql-select, sql-insert, sql-exec, sql-update, sql-delete.
interfaces::SqlDependencies Factory(interfaces::QueryRunnerInterfaceSetter& runner_registry,
                        std::shared_ptr<const interfaces::ConnectionListSingleInterface> connection_list,
                        std::shared_ptr<const interfaces::ParamsFactoryNewQueryFromParent> params_factory,
                        std::shared_ptr<interfaces::DebugLoggerInterface> debugger);

}  // namespace quillmar::mysql
