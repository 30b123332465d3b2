#include "ctrl/index_ctrl.h"

#include <chrono>

#include "ctrl/dynamic_router.h"
#include "middleware/http_error.h"
#include "request/parse_body.h"

namespace quillmar::ctrl {

namespace {

constexpr std::chrono::seconds kRunQueryTimeout{100};

Error NotFound(const std::string& query_id) {
  return middleware::NewHttpError(404, "query was not found",
                                  errors::New("user try to run not public query `" + query_id + "`"));
}

}  // namespace

IndexCtrl::IndexCtrl(std::shared_ptr<const interfaces::QueryListSingle> query_list,
                     std::shared_ptr<interfaces::QueryRunnerInterface> runner,
                     std::shared_ptr<const interfaces::ParamsFactoryInterface> request_params_factory,
                     std::shared_ptr<const interfaces::CurrentUserFetcherAndInitializerInterface> current_user_fetcher,
                     const interfaces::ApplicationStateInterface* app_state,
                     std::shared_ptr<interfaces::CsrfTokenInterface> csrf_token,
                     std::shared_ptr<const interfaces::JsonErrorResponseInterface> json_error_handler,
                     std::shared_ptr<interfaces::DebugLoggerInterface> debugger, bool authorization_enabled)
    : query_list_(std::move(query_list)),
      runner_(std::move(runner)),
      request_params_factory_(std::move(request_params_factory)),
      current_user_fetcher_(std::move(current_user_fetcher)),
      app_state_(app_state),
      csrf_token_(std::move(csrf_token)),
      json_error_handler_(std::move(json_error_handler)),
      debugger_(std::move(debugger)),
      authorization_enabled_(authorization_enabled) {}

void IndexCtrl::RunQuery(interfaces::HttpResponseWriterInterface& writer,
                         const interfaces::HttpServerRequestInterface& request) const {
  const interfaces::JsonErrorResponseInterface& json_error = *json_error_handler_;
  auto [deadline_ctx, cancel] = request.GetContext().WithDeadline(Context::Clock::now() + kRunQueryTimeout);
  struct cancelOnExit {
    Context::CancelFunc& fn;
    ~cancelOnExit() { fn(); }
  } cancel_guard{cancel};
  Context ctx = deadline_ctx
                    .WithValue(std::string(interfaces::kCtxApplicationModule), interfaces::ApplicationModule::AdminPanel)
                    .WithValue(std::string(interfaces::kCtxHttpRequest), &request)
                    .WithValue(std::string(interfaces::kCtxHttpResponse), &writer);
  ctx = current_user_fetcher_->InitializeCurrentUser(ctx, ParseBody(request, false, debugger_.get()));

  if (authorization_enabled_ && !current_user_fetcher_->HasLoggedInUser(ctx)) {
    json_error.JsonError(writer, middleware::NewHttpError(403, "Unauthorized"));
    return;
  }

  const auto var = request.PathVars().find("query");
  const std::string query_id = var == request.PathVars().end() ? std::string() : var->second;
  Result<interfaces::QueryPtr> query = query_list_->GetQuery(ctx, query_id);
  if (!query.ok()) {
    ReturnHttpResponseError(writer, query.error(), NotFound(query_id), json_error);
    return;
  }
  if (!(*query)->IsPublic()) {
    json_error.JsonError(writer, NotFound((*query)->GetId()));
    return;
  }

  Map data = ParseBody(request, true, debugger_.get());

  // Development mode skips the check so that pages can be tried without a session.
  if (!app_state_->IsDevEnv() && !csrf_token_->IsCsrfTokenValid(request)) {
    json_error.JsonError(writer, middleware::NewHttpError(403, "Unauthorized - wrong csrf token"));
    return;
  }

  Result<interfaces::QueryContextPtr> params = request_params_factory_->NewQueryFromData(ctx, *query, data);
  if (!params.ok()) {
    ReturnHttpResponseError(writer, params.error(), middleware::NewHttpError(400, "An error occurred", params.error()),
                            json_error);
    return;
  }
  Result<Value> result = runner_->Run(ctx, *query, **params);
  if (!result.ok()) {
    ReturnHttpResponseError(writer, result.error(), middleware::NewHttpError(400, "An error occurred", result.error()),
                            json_error);
    return;
  }
  // A script that has already answered through the response object is not answered twice.
  SendResult(*result, writer, json_error);
}

}  // namespace quillmar::ctrl
