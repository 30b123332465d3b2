/*
 * Wires up script execution: one compiling factory is wrapped in one program cache, and both
 * runners receive that same cache, so a file used by both is compiled once while caching is on.
 * The runners are registered by name with the outer runner, and the caller gets the cache as a
 * further shared owner.
 */
#include "js/factory.h"

#include "js/connection_factory.h"
#include "js/runner_javascript.h"
#include "js/runner_sql_builder.h"

namespace quillmar::js {

std::shared_ptr<ConnectionCached> Factory(engine::Host& host, interfaces::RunnerInterfaceComplex& runner,
                                          std::shared_ptr<const interfaces::QueryListSingle> query_list,
                                          std::shared_ptr<const interfaces::ParamsFactoryNewQueryFromParent> params_factory,
                                          const interfaces::SqlDependencies& sql,
                                          std::shared_ptr<const interfaces::CurrentUserFetcherInterface> user_fetcher,
                                          std::shared_ptr<const interfaces::ConfigInterface> config,
                                          std::shared_ptr<interfaces::DebugLoggerInterface> debugger,
                                          std::shared_ptr<const interfaces::UseCacheInterface> use_cache,
                                          std::shared_ptr<const interfaces::DirSingleFileReaderInterface> main_directory,
                                          std::shared_ptr<const interfaces::DirSingleFileReaderInterface> js_directory) {
  // `js_directory` is copied because both runners need it again below; `use_cache` has its last
  // use here and is moved.
  auto programs =
      std::make_shared<ConnectionCached>(std::make_shared<javascriptConnectionFactory>(host, js_directory), std::move(use_cache));
  // Only the script runner gets the query list, the params factory and `runner` itself, through
  // which sub-queries go; the builder gets the fetch, count and exec pieces instead.
  runner.AddQueryRunner("javascript", std::make_shared<runnerJavascript>(host, programs, query_list, runner,
                                                                          params_factory, sql.Connection, user_fetcher,
                                                                          config, debugger, js_directory,
                                                                          main_directory));
  runner.AddQueryRunner(
      "sql-builder",
      std::make_shared<runnerSqlBuilder>(host, programs, sql.DataFetcher, sql.DataCounter, sql.SqlDataExec,
                                         sql.SelectConnection, user_fetcher, config, js_directory, main_directory));
  return programs;
}

}  // namespace quillmar::js
