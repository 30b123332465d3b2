#pragma once

#include <memory>

#include "interfaces/app_modules.h"
#include "interfaces/auth.h"
#include "interfaces/http_server.h"
#include "interfaces/query.h"
#include "interfaces/request_param_interface.h"

namespace quillmar::ctrl {

/// The admin panel's handlers. The run-query endpoint runs one public query
/// for the browser runtime: the current user comes from the project's
/// authentication query, the query's data from the body's "data" object, and
/// outside development mode the "csrf_token" header must match the session.
/// Holds only shared, thread-safe components.
class IndexCtrl final {
 public:
  IndexCtrl(std::shared_ptr<const interfaces::QueryListSingle> query_list,
            std::shared_ptr<interfaces::QueryRunnerInterface> runner,
            std::shared_ptr<const interfaces::ParamsFactoryInterface> request_params_factory,
            std::shared_ptr<const interfaces::CurrentUserFetcherAndInitializerInterface> current_user_fetcher,
            const interfaces::ApplicationStateInterface* app_state,
            std::shared_ptr<interfaces::CsrfTokenInterface> csrf_token,
            std::shared_ptr<const interfaces::JsonErrorResponseInterface> json_error_handler,
            std::shared_ptr<interfaces::DebugLoggerInterface> debugger, bool authorization_enabled = true);

  /// "/run-query/{query}", GET and POST, behind the stateful response writer.
  void RunQuery(interfaces::HttpResponseWriterInterface& writer,
                const interfaces::HttpServerRequestInterface& request) const;

 private:
  std::shared_ptr<const interfaces::QueryListSingle> query_list_;
  std::shared_ptr<interfaces::QueryRunnerInterface> runner_;
  std::shared_ptr<const interfaces::ParamsFactoryInterface> request_params_factory_;
  std::shared_ptr<const interfaces::CurrentUserFetcherAndInitializerInterface> current_user_fetcher_;
  const interfaces::ApplicationStateInterface* app_state_;
  std::shared_ptr<interfaces::CsrfTokenInterface> csrf_token_;
  std::shared_ptr<const interfaces::JsonErrorResponseInterface> json_error_handler_;
  std::shared_ptr<interfaces::DebugLoggerInterface> debugger_;
  bool authorization_enabled_;
};

}  // namespace quillmar::ctrl
