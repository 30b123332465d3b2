#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/value.h"
#include "interfaces/app_modules.h"
#include "interfaces/config.h"
#include "interfaces/http_server.h"
#include "interfaces/query.h"
#include "interfaces/rest_server.h"

namespace quillmar::ctrl {

/// One parameter of a documented operation.
struct swaggerResourceParam {
  std::string Name;
  bool Required = false;
  /// Null when the parameter has none.
  Value DefaultValue;
  /// The server-side expression or SQL value of an internal parameter.
  std::string ServerSideData;
  /// The declared type name as written; empty when undeclared.
  std::string DataType;
};

/// One documented operation: a REST resource's method, or the admin panel's
/// run endpoint of one query (`Internal`).
struct SwaggerResource {
  std::vector<swaggerResourceParam> BodyParams;
  std::vector<swaggerResourceParam> PathParams;
  std::vector<swaggerResourceParam> QueryParams;
  std::vector<swaggerResourceParam> InternalParams;
  std::vector<swaggerResourceParam> HeaderParams;
  std::string Path;
  /// Upper case.
  std::string Method;
  bool Internal = false;
};

/// Answers GET "/openapi.yaml" in development mode: the project's own
/// static/openapi.yaml when there is one, else an OpenAPI 3.0.3 document of
/// the REST resources and of every query's run endpoint, built anew from the
/// registries at each request. Holds only shared, thread-safe components.
class SwaggerCtrl final {
 public:
  SwaggerCtrl(std::shared_ptr<const interfaces::StaticHttpFileInterface> static_open_api_file,
              std::shared_ptr<const interfaces::QueryListInterface> query_list,
              std::shared_ptr<const interfaces::RestServerResourceFactory> rest_resources_factory,
              std::shared_ptr<interfaces::DebugLoggerInterface> debug_logger,
              std::shared_ptr<const interfaces::ConfigInternalAuthGetterInterface> config)
      : StaticOpenApiFile(std::move(static_open_api_file)),
        QueryList(std::move(query_list)),
        RestResourcesFactory(std::move(rest_resources_factory)),
        DebugLogger(std::move(debug_logger)),
        Config(std::move(config)) {}

  /// The HTTP handler. Blocks on file reads; writes status 200 in every case.
  void SwaggerOpenApiYaml(interfaces::HttpResponseWriterInterface& writer,
                          const interfaces::HttpServerRequestInterface& request) const;

  /// The operations: each REST resource method whose query exists, then one
  /// internal POST per query. The query registry's error is returned; a REST
  /// resource error goes to the debug logger and the resources listed with it
  /// are still documented.
  Result<std::vector<SwaggerResource>> GetSwaggerResources(const Context& ctx) const;

  /// May be null: the generated document is always served.
  std::shared_ptr<const interfaces::StaticHttpFileInterface> StaticOpenApiFile;
  std::shared_ptr<const interfaces::QueryListInterface> QueryList;
  /// May be null: no REST resources.
  std::shared_ptr<const interfaces::RestServerResourceFactory> RestResourcesFactory;
  /// May be null.
  std::shared_ptr<interfaces::DebugLoggerInterface> DebugLogger;
  /// May be null: no authorisation query.
  std::shared_ptr<const interfaces::ConfigInternalAuthGetterInterface> Config;
};

/// The OpenAPI 3.0.3 document of the operations as YAML with sorted keys; the
/// empty text when it cannot be encoded. Operations with the same path and
/// method replace one another, the later one staying; a method OpenAPI has no
/// operation for, or a path that is not rooted, is left out.
std::string GetSwaggerYamlContent(const Context& ctx, const std::vector<SwaggerResource>& operations);

/// The same document as a value, before encoding.
Value GetSwaggerDocument(const std::vector<SwaggerResource>& operations);

}  // namespace quillmar::ctrl
