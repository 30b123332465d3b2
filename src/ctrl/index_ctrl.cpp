#include "ctrl/index_ctrl.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "ctrl/dynamic_router.h"
#include "ctrl/url_query_data.h"
#include "middleware/http_error.h"
#include "request/parse_body.h"
#include "tmpl/safe_text.h"

namespace quillmar::ctrl {

namespace {

constexpr std::chrono::seconds kRunQueryTimeout{100};

// A request of the admin panel: the module and the request itself.
Context AdminContext(const Context& parent, const interfaces::HttpServerRequestInterface& request) {
  return parent.WithValue(std::string(interfaces::kCtxApplicationModule), interfaces::ApplicationModule::AdminPanel)
      .WithValue(std::string(interfaces::kCtxHttpRequest), &request);
}

// Carries a request's context into a page listing.
class pageListParams final : public interfaces::PageListParamsInterface {
 public:
  explicit pageListParams(Context ctx) : ctx_(std::move(ctx)) {}
  const Context& GetContext() const override { return ctx_; }

 private:
  Context ctx_;
};

Value PageRecord(const interfaces::PageInterface& page) {
  return Value(Record{{"Id", Value(page.GetId())}, {"Name", Value(page.GetName())}});
}

// The menu: every visible page, and the one shown (if any).
Value MenuPage(const std::vector<interfaces::PagePtr>& pages, const interfaces::PageInterface* active) {
  List entries;
  entries.reserve(pages.size());
  for (const auto& page : pages) entries.push_back(PageRecord(*page));
  return Value(Record{{"Pages", Value(std::move(entries))},
                      {"ActivePage", active ? PageRecord(*active) : Value()},
                      {"HasActivePage", Value(active != nullptr)}});
}

Error NotFound(const std::string& query_id) {
  return middleware::NewHttpError(404, "query was not found",
                                  errors::New("user try to run not public query `" + query_id + "`"));
}

}  // namespace

IndexCtrl::IndexCtrl(std::shared_ptr<const interfaces::QueryListSingle> query_list,
                     std::shared_ptr<const interfaces::PageListInterface> page_list,
                     std::shared_ptr<interfaces::QueryRunnerInterface> runner,
                     std::shared_ptr<const interfaces::ParamsFactoryInterface> request_params_factory,
                     std::shared_ptr<const interfaces::PageComponentRendererInterface> page_component_renderer,
                     std::shared_ptr<const interfaces::CurrentUserFetcherAndInitializerInterface> current_user_fetcher,
                     const interfaces::ApplicationStateInterface* app_state,
                     std::shared_ptr<const interfaces::StaticHttpFileInterface> static_index_html,
                     std::shared_ptr<interfaces::CsrfTokenInterface> csrf_token,
                     std::shared_ptr<interfaces::DebugLoggerInterface> debugger,
                     std::shared_ptr<const interfaces::HtmlResponderInterface> html_responder,
                     std::shared_ptr<const interfaces::JsonErrorResponseInterface> json_error_handler,
                     bool authorization_enabled)
    : query_list_(std::move(query_list)),
      page_list_(std::move(page_list)),
      runner_(std::move(runner)),
      request_params_factory_(std::move(request_params_factory)),
      page_component_renderer_(std::move(page_component_renderer)),
      current_user_fetcher_(std::move(current_user_fetcher)),
      app_state_(app_state),
      static_index_html_(std::move(static_index_html)),
      csrf_token_(std::move(csrf_token)),
      debugger_(std::move(debugger)),
      html_responder_(std::move(html_responder)),
      json_error_handler_(std::move(json_error_handler)),
      authorization_enabled_(authorization_enabled) {}

void IndexCtrl::Index(interfaces::HttpResponseWriterInterface& writer,
                      const interfaces::HttpServerRequestInterface& request) const {
  if (!static_index_html_->HasStaticFile(request.GetContext())) {
    writer.WriteHeader(404);
    return;
  }
  if (Error err = static_index_html_->ServeStaticFile(writer, request)) html_responder_->ResponseError(writer, err);
}

std::optional<Context> IndexCtrl::UserContextOrRedirect(interfaces::HttpResponseWriterInterface& writer,
                                                        const interfaces::HttpServerRequestInterface& request) const {
  Context ctx = AdminContext(request.GetContext(), request);
  ctx = current_user_fetcher_->InitializeCurrentUser(ctx, ParseBody(request, false, debugger_.get()));
  if (authorization_enabled_ && !current_user_fetcher_->HasLoggedInUser(ctx)) {
    writer.Header().Set("Location", "/");
    writer.WriteHeader(303);
    return std::nullopt;
  }
  return ctx;
}

void IndexCtrl::Dashboard(interfaces::HttpResponseWriterInterface& writer,
                          const interfaces::HttpServerRequestInterface& request) const {
  std::optional<Context> ctx = UserContextOrRedirect(writer, request);
  if (!ctx) return;
  auto [pages, err] = page_list_->GetPages(*ctx, pageListParams(*ctx));
  if (err) {
    html_responder_->ResponseError(writer, err);
    return;
  }
  interfaces::HtmlResponse response;
  response.Data = Value(Record{{"Menu", MenuPage(pages, nullptr)}});
  response.Template = {"index.html", "layout.html", "pages_menu.html"};
  html_responder_->Response(writer, response);
}

void IndexCtrl::Page(interfaces::HttpResponseWriterInterface& writer,
                     const interfaces::HttpServerRequestInterface& request) const {
  std::optional<Context> ctx = UserContextOrRedirect(writer, request);
  if (!ctx) return;
  const auto var = request.PathVars().find("id");
  if (var == request.PathVars().end()) {
    html_responder_->ResponseError(writer, errors::New("id was not found"));
    return;
  }
  const std::string& id = var->second;
  auto [pages, err] = page_list_->GetPages(*ctx, pageListParams(*ctx));
  if (err) {
    html_responder_->ResponseError(writer, err);
    return;
  }
  // Ids compare exactly; a page the user may not see is not in the list.
  auto page =
      std::find_if(pages.begin(), pages.end(), [&id](const interfaces::PagePtr& p) { return p->GetId() == id; });
  if (page == pages.end()) {
    html_responder_->ResponseError(writer, errors::New(fmt::format("page `{}` was not found", id)));
    return;
  }
  Result<interfaces::RenderedComponents> rendered =
      page_component_renderer_->RenderComponents((*page)->GetComponents(), 0);
  if (!rendered.ok()) {
    html_responder_->ResponseError(writer, rendered.error());
    return;
  }
  Result<std::string> request_params = UrlQueryToData(request.RawQuery());
  if (!request_params.ok()) {
    html_responder_->ResponseError(writer, request_params.error());
    return;
  }
  Result<std::string> csrf = csrf_token_->GetCsrfToken(request);
  if (!csrf.ok()) {
    html_responder_->ResponseError(writer, csrf.error());
    return;
  }
  interfaces::HtmlResponse response;
  response.Data = Value(Record{
      {"Html", tmpl::Html(std::move(rendered->Html))},
      {"Js", tmpl::Html(std::move(rendered->Js))},
      // Encoded here: a JSON document with "<" escaped, safe inside the script.
      {"RequestParams", tmpl::Script(*std::move(request_params))},
      {"Page", PageRecord(**page)},
      {"Menu", MenuPage(pages, page->get())},
      {"IsDevEnv", Value(app_state_->IsDevEnv())},
      {"CsrfToken", Value(*std::move(csrf))},
  });
  response.Template = {"index_page.html", "layout.html", "index_vue_templates.html", "pages_menu.html",
                       "pages_topbar.html"};
  html_responder_->Response(writer, response);
}

void IndexCtrl::RunQuery(interfaces::HttpResponseWriterInterface& writer,
                         const interfaces::HttpServerRequestInterface& request) const {
  const interfaces::JsonErrorResponseInterface& json_error = *json_error_handler_;
  auto [deadline_ctx, cancel] = request.GetContext().WithDeadline(Context::Clock::now() + kRunQueryTimeout);
  const CancelOnExit cancel_guard(std::move(cancel));
  Context ctx = AdminContext(deadline_ctx, request).WithValue(std::string(interfaces::kCtxHttpResponse), &writer);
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

  // A script that has already answered through the response object is not answered twice.
  RunAndAnswer(ctx, *query, data, *request_params_factory_, *runner_, writer, json_error);
}

}  // namespace quillmar::ctrl
