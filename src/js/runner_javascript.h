#pragma once

#include <memory>

#include "interfaces/app_modules.h"
#include "interfaces/auth.h"
#include "interfaces/config.h"
#include "interfaces/dir.h"
#include "interfaces/query.h"
#include "interfaces/request_param_interface.h"
#include "interfaces/sql.h"
#include "js/connection_interfaces.h"
#include "js/logic_js_utils.h"

namespace quillmar::js {

/// What every script run sees besides its runner's own functions.
struct scriptEnvironment {
  std::shared_ptr<const interfaces::CurrentUserFetcherInterface> current_user_fetcher;
  std::shared_ptr<const interfaces::ConfigInterface> config;
  std::shared_ptr<const interfaces::DirSingleFileReaderInterface> directory;
  std::shared_ptr<const interfaces::DirSingleFileReaderInterface> main_directory;

  /// `program` run on `ctx` with the console and `require` over the js and
  /// project directories, interrupted with {"Message": "javascript timeout"}.
  /// Globals: `own` first, then the utility functions, `request` (from the
  /// safe data of `data`), `config` and `user` (the current user of `data`'s
  /// context; null when there is none or the fetch fails).
  engine::RunOptions Options(engine::ProgramPtr program, const Context& ctx,
                             const interfaces::QueryContextDataInterface& data, Globals own) const;
};

/// Runs "javascript" queries: the query's script file on a fresh engine
/// instance with the request, configuration, current user, response, utility,
/// sub-query and transaction functions. Succeeds with the run's response record
/// (JavascriptResponse); a failed script gives a jsRunnerError. The script runs
/// on the calling thread and is interrupted 100 ms before the context's
/// deadline. Thread-safe.
class runnerJavascript final : public interfaces::QueryRunnerInterface {
 public:
  runnerJavascript(engine::Host& host, JavascriptConnectionFactoryPtr connection,
                   std::shared_ptr<const interfaces::QueryListSingle> query_list, interfaces::QueryRunnerInterface& runner,
                   std::shared_ptr<const interfaces::ParamsFactoryNewQueryFromParent> params_factory,
                   std::shared_ptr<interfaces::SqlConnectionInterface> sql_connection,
                   std::shared_ptr<const interfaces::CurrentUserFetcherInterface> current_user_fetcher,
                   std::shared_ptr<const interfaces::ConfigInterface> config,
                   std::shared_ptr<interfaces::DebugLoggerInterface> debugger,
                   std::shared_ptr<const interfaces::DirSingleFileReaderInterface> directory,
                   std::shared_ptr<const interfaces::DirSingleFileReaderInterface> main_directory)
      : host_(host),
        connection_(std::move(connection)),
        query_list_(std::move(query_list)),
        runner_(runner),
        request_params_factory_(std::move(params_factory)),
        sql_connection_(std::move(sql_connection)),
        debugger_(std::move(debugger)),
        environment_{std::move(current_user_fetcher), std::move(config), std::move(directory),
                    std::move(main_directory)} {}

  Result<Value> Run(const Context& ctx, const interfaces::QueryPtr& query,
                    const interfaces::QueryContextDataInterface& params) override;

 private:
  // Built by main before the script family, which it outlives.
  engine::Host& host_;
  JavascriptConnectionFactoryPtr connection_;
  std::shared_ptr<const interfaces::QueryListSingle> query_list_;
  // The top of the runner chain, which main owns and which owns this runner.
  interfaces::QueryRunnerInterface& runner_;
  std::shared_ptr<const interfaces::ParamsFactoryNewQueryFromParent> request_params_factory_;
  std::shared_ptr<interfaces::SqlConnectionInterface> sql_connection_;
  std::shared_ptr<interfaces::DebugLoggerInterface> debugger_;
  scriptEnvironment environment_;
};

}  // namespace quillmar::js
