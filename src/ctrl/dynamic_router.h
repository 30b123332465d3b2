#pragma once

#include <memory>
#include <string>

#include "common/error.h"
#include "common/value.h"
#include "interfaces/app_modules.h"
#include "interfaces/auth.h"
#include "interfaces/http_server.h"
#include "interfaces/query.h"
#include "interfaces/request_param_interface.h"
#include "interfaces/rest_server.h"

namespace quillmar::ctrl {

/// Makes the handler of each REST resource route: one request becomes one run
/// of the resource's query through the runner chain, answered as JSON (or as
/// the status-aware result or error says). Holds only shared, thread-safe
/// components; the handlers it makes keep no state between requests.
class dynamicRouterBuilder final : public interfaces::DynamicRouterBuilderInterface {
 public:
  dynamicRouterBuilder(
      std::shared_ptr<const interfaces::QueryListSingle> query_list,
      std::shared_ptr<interfaces::QueryRunnerInterface> runner,
      std::shared_ptr<const interfaces::ParamsFactoryInterface> request_params_factory,
      std::shared_ptr<const interfaces::CurrentUserFetcherAndInitializerInterface> current_user_fetcher,
      std::shared_ptr<const interfaces::JsonErrorResponseInterface> json_error_handler,
      bool authorization_enabled = true, std::shared_ptr<interfaces::DebugLoggerInterface> debugger = nullptr)
      : QueryList(std::move(query_list)),
        Runner(std::move(runner)),
        RequestParamsFactory(std::move(request_params_factory)),
        CurrentUserFetcher(std::move(current_user_fetcher)),
        JsonErrorHandler(std::move(json_error_handler)),
        AuthorizationEnabled(authorization_enabled),
        Debugger(std::move(debugger)) {}

  interfaces::HttpHandler CreateDynamicRoute(const interfaces::RestResourcePtr& resource,
                                             const std::string& query_id) override;

  std::shared_ptr<const interfaces::QueryListSingle> QueryList;
  std::shared_ptr<interfaces::QueryRunnerInterface> Runner;
  std::shared_ptr<const interfaces::ParamsFactoryInterface> RequestParamsFactory;
  std::shared_ptr<const interfaces::CurrentUserFetcherAndInitializerInterface> CurrentUserFetcher;
  std::shared_ptr<const interfaces::JsonErrorResponseInterface> JsonErrorHandler;
  bool AuthorizationEnabled;
  /// Receives details that only development mode prints; may be null.
  std::shared_ptr<interfaces::DebugLoggerInterface> Debugger;

 private:
  void Serve(const interfaces::RestServerResourceInterface& resource, const std::string& query_id,
             interfaces::HttpResponseWriterInterface& writer, const interfaces::HttpServerRequestInterface& request);
};

/// Writes a status-aware result: its headers, its status, then a text as is or
/// anything else as JSON with a line break. Nothing when an answer has begun.
/// Data that JSON cannot hold (NaN, infinity) is answered through `json_error`
/// before anything is written: the result's status when it is 400 or above with
/// {"error":"An error has occurred"}, else the generic 500.
void SendHttpResponseToBrowser(const interfaces::HttpResponseInterface& result,
                               interfaces::HttpResponseWriterInterface& writer,
                               const interfaces::JsonErrorResponseInterface& json_error);

/// Answers a run's result, whatever its kind: a status-aware one as above, any
/// other value as JSON with status 200 (the generic 500 when JSON cannot hold it).
void SendResult(const Value& result, interfaces::HttpResponseWriterInterface& writer,
                const interfaces::JsonErrorResponseInterface& json_error);

/// Answers `err` with its own status and data when it (or a cause in its chain)
/// is status-aware or carries an inner error, else answers `fallback`.
/// Nothing for an absent error.
void ReturnHttpResponseError(interfaces::HttpResponseWriterInterface& writer, const Error& err, const Error& fallback,
                             const interfaces::JsonErrorResponseInterface& json_error);

/// Builds the query's parameters from the request data, runs it through the
/// chain and answers: the result as SendResult writes it, a failure with its own
/// status when it has one, else 400 "An error occurred".
void RunAndAnswer(const Context& ctx, const interfaces::QueryPtr& query, const Map& data,
                  const interfaces::ParamsFactoryInterface& params_factory, interfaces::QueryRunnerInterface& runner,
                  interfaces::HttpResponseWriterInterface& writer,
                  const interfaces::JsonErrorResponseInterface& json_error);

}  // namespace quillmar::ctrl
