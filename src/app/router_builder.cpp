#include "app/router_builder.h"

#include <fmt/format.h>

#include "common/log.h"
#include "http/handlers.h"
#include "http/router.h"
#include "middleware/stateful_response_writer.h"

namespace quillmar::app {

namespace {

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

void Register(http::Router& router, std::string_view path, std::vector<std::string> methods,
              interfaces::HttpHandler handler) {
  // Fixed templates: a failure here is a programming error worth seeing in the log.
  if (Error err = router.Handle(path, std::move(methods), std::move(handler))) log::Print(err.Text());
}

// "/" while no admin panel answers it: the static index.html as the catch-all
// serves it, else 404 with no body, so the static directory is never listed there.
interfaces::HttpHandler RootWithoutPanel(http::FileSystemPtr static_dir, interfaces::HttpHandler static_files) {
  return [static_dir = std::move(static_dir), static_files = std::move(static_files)](
             interfaces::HttpResponseWriterInterface& w, const interfaces::HttpServerRequestInterface& r) {
    if (static_dir) {
      auto index = static_dir->Open("/index.html");
      if (index.ok() && !(*index)->Info().is_dir) {
        static_files(w, r);
        return;
      }
    }
    w.WriteHeader(404);
  };
}

// The embedded browser files: an hour of caching for every answer, 404s
// included; the libraries under node_modules/ are pinned by the lock file, so
// an existing one never changes under its path and is cached for good.
interfaces::HttpHandler FrontFiles(const http::FileSystemPtr& front_dir) {
  return [front_dir, files = http::FileServer(front_dir)](interfaces::HttpResponseWriterInterface& w,
                                                          const interfaces::HttpServerRequestInterface& r) {
    w.Header().Set("Cache-Control", "max-age=3600");
    // The stripped path has no leading slash; the tree wants one.
    std::string path = r.Path().starts_with("/") ? r.Path() : "/" + r.Path();
    if (front_dir && path.starts_with("/node_modules/")) {
      auto file = front_dir->Open(path);
      if (file.ok() && !(*file)->Info().is_dir) {
        w.Header().Set("Cache-Control", "public, max-age=31536000, immutable");
      }
    }
    files(w, r);
  };
}

}  // namespace

interfaces::HttpHandler routerBuilder::CreateRouteHandler(const Context& ctx) {
  http::Router router;
  for (const auto& mw : middlewares) router.Use(mw);
  interfaces::HttpHandler static_files = http::StripPrefix("/", http::FileServer(StaticDir));

  // 1. The embedded browser files.
  (void)router.HandlePrefix("/front/", {}, http::StripPrefix("/front/", FrontFiles(FrontDir)));

  // 2-5. The admin panel.
  if (RunQueryHandler) {
    Register(router, "/run-query/{query}", {"GET", "POST"}, middleware::WithStatefulWriter(RunQueryHandler));
  }
  if (PageHandler) Register(router, "/page/{id}", {"GET"}, PageHandler);
  if (DashboardHandler) Register(router, "/dashboard", {"GET"}, DashboardHandler);
  Register(router, "/", {"GET"}, RootHandler ? RootHandler : RootWithoutPanel(StaticDir, static_files));

  // 6. One route per REST resource, in listing order.
  RegisterRestResources(ctx, router);

  // 7. The OpenAPI document, in development mode only.
  if (OpenApiHandler && ApplicationState && ApplicationState->IsDevEnv()) {
    Register(router, "/openapi.yaml", {"GET"}, OpenApiHandler);
  }

  // 8. Everything else comes from the project's static directory.
  (void)router.HandlePrefix("/", {}, std::move(static_files));

  return http::Router::IntoHandler(std::move(router));
}

void routerBuilder::RegisterRestResources(const Context& ctx, http::Router& router) {
  if (!rest_resources_factory) return;
  auto [resources, err] = rest_resources_factory->GetRestResources(ctx);
  if (err) {
    Debugger->Debug(fmt::format("Error getting rest resources: {}", err.Text()));
    return;
  }
  if (resources.empty()) return;
  if (!dynamic_router_builder) {
    log::Print("rest resources are not served: this build has no REST endpoint handler");
    return;
  }
  Debugger->DebugOnce("registering dynamic routes:");
  for (const auto& resource : resources) {
    std::vector<std::string> methods = resource->GetMethods();
    const std::string& path = resource->GetPath();
    const std::string& query = resource->GetQuery();
    std::string joined = Join(methods, ",");
    if (methods.empty() || path.empty()) {
      Debugger->Debug(
          fmt::format("cannot register rest resource path: {} methods: {} query: {}\n", path, joined, query));
      continue;
    }
    Debugger->DebugOnce(fmt::format("{} methods: {} query: {}", path, joined, query));
    interfaces::HttpHandler handler = dynamic_router_builder->CreateDynamicRoute(resource, query);
    if (Error reg = router.Handle(path, methods, middleware::WithStatefulWriter(std::move(handler)))) {
      log::Printf("cannot register rest resource path: {} query: {}: {}", path, query, reg.Text());
    }
  }
}

}  // namespace quillmar::app
