#pragma once

#include <memory>
#include <optional>

#include "interfaces/app_modules.h"
#include "interfaces/auth.h"
#include "interfaces/html_responder.h"
#include "interfaces/http_server.h"
#include "interfaces/page.h"
#include "interfaces/query.h"
#include "interfaces/request_param_interface.h"

namespace quillmar::ctrl {

/// The admin panel's handlers. Every one of them runs the project's
/// authentication query for the current user. The pages (dashboard and one
/// page) need a logged-in user and show only the pages the user's roles
/// allow; a page is rendered from its components with the session's CSRF
/// token. The run-query endpoint runs one public query for the browser
/// runtime: the query's data come from the body's "data" object, and outside
/// development mode the "csrf_token" header must match the session.
/// Holds only shared, thread-safe components.
class IndexCtrl final {
 public:
  IndexCtrl(std::shared_ptr<const interfaces::QueryListSingle> query_list,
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
            bool authorization_enabled = true);

  /// "/", GET: the static directory's index.html, else 404 with no body.
  void Index(interfaces::HttpResponseWriterInterface& writer,
             const interfaces::HttpServerRequestInterface& request) const;
  /// "/dashboard", GET: the menu of the visible pages.
  void Dashboard(interfaces::HttpResponseWriterInterface& writer,
                 const interfaces::HttpServerRequestInterface& request) const;
  /// "/page/{id}", GET: one visible page.
  void Page(interfaces::HttpResponseWriterInterface& writer,
            const interfaces::HttpServerRequestInterface& request) const;

  /// "/run-query/{query}", GET and POST, behind the stateful response writer.
  void RunQuery(interfaces::HttpResponseWriterInterface& writer,
                const interfaces::HttpServerRequestInterface& request) const;

 private:
  /// The admin request context with its current user; nullopt when the
  /// visitor has no user and has been sent to "/".
  std::optional<Context> UserContextOrRedirect(interfaces::HttpResponseWriterInterface& writer,
                                               const interfaces::HttpServerRequestInterface& request) const;

  std::shared_ptr<const interfaces::QueryListSingle> query_list_;
  std::shared_ptr<const interfaces::PageListInterface> page_list_;
  std::shared_ptr<interfaces::QueryRunnerInterface> runner_;
  std::shared_ptr<const interfaces::ParamsFactoryInterface> request_params_factory_;
  std::shared_ptr<const interfaces::PageComponentRendererInterface> page_component_renderer_;
  std::shared_ptr<const interfaces::CurrentUserFetcherAndInitializerInterface> current_user_fetcher_;
  const interfaces::ApplicationStateInterface* app_state_;
  std::shared_ptr<const interfaces::StaticHttpFileInterface> static_index_html_;
  std::shared_ptr<interfaces::CsrfTokenInterface> csrf_token_;
  std::shared_ptr<interfaces::DebugLoggerInterface> debugger_;
  std::shared_ptr<const interfaces::HtmlResponderInterface> html_responder_;
  std::shared_ptr<const interfaces::JsonErrorResponseInterface> json_error_handler_;
  bool authorization_enabled_;
};

}  // namespace quillmar::ctrl
