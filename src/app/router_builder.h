#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http/router.h"
#include "http/static_files.h"
#include "interfaces/app_modules.h"
#include "interfaces/http_server.h"
#include "interfaces/rest_server.h"

namespace quillmar::app {

/// Builds the route table of the HTTP server, in this order: "/front/" (the
/// embedded browser files, cached for an hour), the admin panel routes
/// "/run-query/{query}", "/page/{id}", "/dashboard" and "/", one route per REST
/// resource, "/openapi.yaml" in development mode, and the project's `static`
/// directory as catch-all. The router-wide middlewares wrap every matched
/// route, the first one outermost.
///
/// The admin panel and the OpenAPI document plug their handlers into the
/// slots below; an empty slot registers no route and its place falls through
/// to the later routes, except "/": without its handler, GET "/" serves the
/// static index.html when there is one and otherwise answers 404 with no body.
class routerBuilder final : public interfaces::RouterBuilderInterface {
 public:
  routerBuilder(std::shared_ptr<const interfaces::RestServerResourceFactory> rest_resources_factory,
                std::shared_ptr<interfaces::DebugLoggerInterface> debugger,
                std::shared_ptr<interfaces::DynamicRouterBuilderInterface> dynamic_router_builder,
                const interfaces::ApplicationStateInterface* application_state, http::FileSystemPtr front_dir,
                http::FileSystemPtr static_dir, std::vector<interfaces::HttpMiddleware> middlewares)
      : rest_resources_factory(std::move(rest_resources_factory)),
        Debugger(std::move(debugger)),
        dynamic_router_builder(std::move(dynamic_router_builder)),
        ApplicationState(application_state),
        FrontDir(std::move(front_dir)),
        StaticDir(std::move(static_dir)),
        middlewares(std::move(middlewares)) {}

  /// Builds the table once; the REST resources are read at this moment.
  interfaces::HttpHandler CreateRouteHandler(const Context& ctx) override;

  std::shared_ptr<const interfaces::RestServerResourceFactory> rest_resources_factory;
  std::shared_ptr<interfaces::DebugLoggerInterface> Debugger;
  /// Maker of REST resource handlers; without one, no resource route is registered.
  std::shared_ptr<interfaces::DynamicRouterBuilderInterface> dynamic_router_builder;
  /// Read when the table is built; must outlive the builder.
  const interfaces::ApplicationStateInterface* ApplicationState;
  http::FileSystemPtr FrontDir;
  http::FileSystemPtr StaticDir;
  std::vector<interfaces::HttpMiddleware> middlewares;

  /// Admin panel handlers: GET/POST "/run-query/{query}" (given a stateful
  /// writer), GET "/page/{id}", GET "/dashboard", GET "/".
  interfaces::HttpHandler RunQueryHandler;
  interfaces::HttpHandler PageHandler;
  interfaces::HttpHandler DashboardHandler;
  interfaces::HttpHandler RootHandler;
  /// GET "/openapi.yaml", registered only in development mode.
  interfaces::HttpHandler OpenApiHandler;

 private:
  void RegisterRestResources(const Context& ctx, http::Router& router);
};

}  // namespace quillmar::app
