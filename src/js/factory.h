#pragma once

#include <memory>

#include "interfaces/app_modules.h"
#include "interfaces/auth.h"
#include "interfaces/config.h"
#include "interfaces/dir.h"
#include "interfaces/query.h"
#include "interfaces/request_param_interface.h"
#include "interfaces/sql_statements.h"
#include "js/connection_factory_cached.h"
#include "js/impl/engine.h"

namespace quillmar::js {

/// The whole script family on `host` (which main builds first and which
/// outlives it): the program cache over the `js` directory (under the
/// cache switch) and the two script runners, "javascript" and "sql-builder",
/// registered through `runner` (the outermost link of the runner chain, which
/// sub-queries also run through). Both share the program cache and the SQL
/// pieces of `sql`. Called once at start-up, after the SQL family. Returns the
/// program cache.
std::shared_ptr<ConnectionCached> Factory(engine::Host& host, interfaces::RunnerInterfaceComplex& runner,
                                          std::shared_ptr<const interfaces::QueryListSingle> query_list,
                                          std::shared_ptr<const interfaces::ParamsFactoryNewQueryFromParent> params_factory,
                                          const interfaces::SqlDependencies& sql,
                                          std::shared_ptr<const interfaces::CurrentUserFetcherInterface> user_fetcher,
                                          std::shared_ptr<const interfaces::ConfigInterface> config,
                                          std::shared_ptr<interfaces::DebugLoggerInterface> debugger,
                                          std::shared_ptr<const interfaces::UseCacheInterface> use_cache,
                                          std::shared_ptr<const interfaces::DirSingleFileReaderInterface> main_directory,
                                          std::shared_ptr<const interfaces::DirSingleFileReaderInterface> js_directory);

}  // namespace quillmar::js
