#include "ctrl/dynamic_router.h"

#include <chrono>

#include "request/parse_body.h"
#include "interfaces/app_modules.h"
#include "middleware/http_error.h"
#include "middleware/json.h"

namespace quillmar::ctrl {

namespace {

// The separator goes before each item but the first: "GET" and "POST" give "GET, POST", and an
// empty list gives an empty string.
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out;
}

// A writer that does not implement the has-data interface counts as not started, so the senders go
// on and write to it.
bool AnswerStarted(const interfaces::HttpResponseWriterInterface& writer) {
  const auto* has_data = dynamic_cast<const interfaces::ResponseWriterHasDataInterface*>(&writer);
  return has_data != nullptr && has_data->HasResponseData();
}

// Data that JSON cannot hold (NaN, infinity) is found before anything is written and
// answered as an error rather than as a status with no body: with the answer's own
// status when that is an error status, else the generic 500; the log gets the cause.
void AnswerUnencodable(interfaces::HttpResponseWriterInterface& writer, int status, const Error& cause,
                       const interfaces::JsonErrorResponseInterface& json_error) {
  json_error.JsonError(writer,
                       status >= 400 ? middleware::NewHttpError(status, "An error has occurred", cause) : cause);
}

}  // namespace

void SendHttpResponseToBrowser(const interfaces::HttpResponseInterface& result,
                               interfaces::HttpResponseWriterInterface& writer,
                               const interfaces::JsonErrorResponseInterface& json_error) {
  if (AnswerStarted(writer)) return;
  const int status = result.GetStatusCode();
  Value data = result.GetData();
  std::string body;
  if (data.IsString()) {
    body = data.AsString();
  } else {
    Result<std::string> encoded = middleware::EncodeJsonAnswer(data);
    if (!encoded.ok()) {
      AnswerUnencodable(writer, status, encoded.error(), json_error);
      return;
    }
    body = std::move(encoded).value();
  }
  for (const auto& [name, value] : result.GetHeaders()) writer.Header().Set(name, value);
  writer.WriteHeader(status);
  (void)writer.Write(body);
}

void SendResult(const Value& result, interfaces::HttpResponseWriterInterface& writer,
                const interfaces::JsonErrorResponseInterface& json_error) {
  if (const auto* aware = result.GetNative<interfaces::HttpResponseInterface>()) {
    SendHttpResponseToBrowser(*aware, writer, json_error);
    return;
  }
  if (AnswerStarted(writer)) return;
  Result<std::string> encoded = middleware::EncodeJsonAnswer(result);
  if (!encoded.ok()) {
    AnswerUnencodable(writer, 200, encoded.error(), json_error);
    return;
  }
  writer.Header().Set("Content-Type", "application/json");
  writer.WriteHeader(200);
  (void)writer.Write(*encoded);
}

void ReturnHttpResponseError(interfaces::HttpResponseWriterInterface& writer, const Error& err, const Error& fallback,
                             const interfaces::JsonErrorResponseInterface& json_error) {
  if (!err) return;
  if (errors::As<interfaces::HttpResponseErrorInterface>(err) != nullptr ||
      errors::As<interfaces::HttpResponseInterface>(err) != nullptr) {
    json_error.JsonError(writer, err);
    return;
  }
  json_error.JsonError(writer, fallback);
}

void RunAndAnswer(const Context& ctx, const interfaces::QueryPtr& query, const Map& data,
                  const interfaces::ParamsFactoryInterface& params_factory, interfaces::QueryRunnerInterface& runner,
                  interfaces::HttpResponseWriterInterface& writer,
                  const interfaces::JsonErrorResponseInterface& json_error) {
  Result<interfaces::QueryContextPtr> params = params_factory.NewQueryFromData(ctx, query, data);
  if (!params.ok()) {
    ReturnHttpResponseError(writer, params.error(), middleware::NewHttpError(400, "An error occurred", params.error()),
                            json_error);
    return;
  }
  Result<Value> result = runner.Run(ctx, query, **params);
  if (!result.ok()) {
    ReturnHttpResponseError(writer, result.error(), middleware::NewHttpError(400, "An error occurred", result.error()),
                            json_error);
    return;
  }
  SendResult(*result, writer, json_error);
}

interfaces::HttpHandler dynamicRouterBuilder::CreateDynamicRoute(const interfaces::RestResourcePtr& resource,
                                                                 const std::string& query_id) {
  return [this, resource, query_id](interfaces::HttpResponseWriterInterface& writer,
                                    const interfaces::HttpServerRequestInterface& request) {
    Serve(*resource, query_id, writer, request);
  };
}

void dynamicRouterBuilder::Serve(const interfaces::RestServerResourceInterface& resource, const std::string& query_id,
                                 interfaces::HttpResponseWriterInterface& writer,
                                 const interfaces::HttpServerRequestInterface& request) {
  const interfaces::JsonErrorResponseInterface& json_error = *JsonErrorHandler;

  auto [deadline_ctx, cancel] =
      request.GetContext().WithDeadline(Context::Clock::now() + std::chrono::seconds(resource.GetTimeoutSeconds()));
  const CancelOnExit cancel_guard(std::move(cancel));

  Context ctx =
      deadline_ctx
          .WithValue(std::string(interfaces::kCtxApplicationModule), interfaces::ApplicationModule::RestEndpoint)
          .WithValue(std::string(interfaces::kCtxHttpRequest), &request)
          .WithValue(std::string(interfaces::kCtxHttpResponse), &writer);

  Map data = ParseBody(request, false, Debugger.get());
  ctx = CurrentUserFetcher->InitializeCurrentUser(ctx, data);

  if (const auto* cors_aware = dynamic_cast<const interfaces::RestServerResourceCorsAware*>(&resource)) {
    if (cors_aware->HasCorsData()) {
      if (auto cors = cors_aware->GetCorsData()) {
        interfaces::HttpHeaderMap& headers = writer.Header();
        headers.Set("Access-Control-Allow-Origin", cors->GetOrigin());
        headers.Set("Access-Control-Allow-Credentials", cors->GetCredentials());
        headers.Set("Access-Control-Allow-Headers", Join(cors->GetHeaders()));
        headers.Set("Access-Control-Allow-Methods", Join(cors->GetMethods()));
      }
      if (request.Method() == "OPTIONS") {
        writer.WriteHeader(204);
        return;
      }
    }
  }

  Result<interfaces::QueryPtr> query = QueryList->GetQuery(ctx, query_id);
  if (!query.ok()) {
    ReturnHttpResponseError(writer, query.error(), middleware::NewHttpError(500, "Query '" + query_id + "' not found"),
                            json_error);
    return;
  }

  if (resource.IsAuthorized() && AuthorizationEnabled && !CurrentUserFetcher->HasLoggedInUser(ctx)) {
    json_error.JsonError(writer, middleware::NewHttpError(403, "Unauthorized"));
    return;
  }

  if (!(*query)->IsPublic()) {
    json_error.JsonError(
        writer, middleware::NewHttpError(404, "query was not found",
                                         errors::New("user try to run not public query `" + (*query)->GetId() + "`")));
    return;
  }

  RunAndAnswer(ctx, *query, data, *RequestParamsFactory, *Runner, writer, json_error);
}

}  // namespace quillmar::ctrl
