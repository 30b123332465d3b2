/*
 * Builds an OpenAPI document from the registered queries and REST resources and serves it as YAML.
 * GetSwaggerResources joins resources to queries by id and produces flat operations: one per
 * resource method, then one internal operation per query. GetSwaggerDocument groups these by path
 * and method into a Value tree, and GetSwaggerYamlContent encodes that tree. SwaggerOpenApiYaml
 * drives the chain, unless the project has a static file, which is served instead.
 */
#include "ctrl/ctrl_swagger.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include "utils/yaml_encoder.h"

namespace quillmar::ctrl {

namespace {

// Touches ASCII letters alone and ignores the locale, so method names compare the same on any
// system.
std::string AsciiCase(std::string_view text, bool upper) {
  std::string out(text);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The `{name}` variables of a route template, in order.
std::vector<std::string> PathVariables(std::string_view path) {
  std::vector<std::string> names;
  size_t at = 0;
  // `/users/{id}/items/{item}` gives `id` and `item`. An unclosed brace ends the scan, and `{}`
  // gives an empty name, which RestOperation skips.
  while ((at = path.find('{', at)) != std::string_view::npos) {
    size_t end = path.find('}', at);
    if (end == std::string_view::npos) break;
    names.emplace_back(path.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  return names;
}

// The default value and the data type are optional capabilities found by dynamic_cast. A parameter
// without them keeps the fields as constructed.
swaggerResourceParam FromQueryParam(const interfaces::QueryParamTypeInterface& param) {
  swaggerResourceParam out;
  out.Name = param.GetName();
  out.Required = param.IsRequired();
  if (const auto* with_default = dynamic_cast<const interfaces::QueryParamDefaultValueInterface*>(&param)) {
    out.DefaultValue = with_default->GetDefaultValue();
  }
  if (const auto* typed = dynamic_cast<const interfaces::QueryParamDataTypeInterface*>(&param)) {
    out.DataType = typed->GetDataType();
  }
  return out;
}

// The server-side expression, else the SQL value: what makes a parameter one
// the server fills itself. Empty for the parameters a caller sends.
std::string InternalSource(const interfaces::QueryParamTypeInterface& param) {
  // An empty server-side expression does not count as a source, so the SQL value still gets its
  // turn.
  if (const auto* server = dynamic_cast<const interfaces::QueryParamServerSideDataInterface*>(&param)) {
    if (!server->GetServerSideData().empty()) return server->GetServerSideData();
  }
  if (const auto* sql = dynamic_cast<const interfaces::QueryParamSqlDataInterface*>(&param)) {
    if (!sql->GetSqlValue().empty()) return sql->GetSqlValue();
  }
  return {};
}

bool HasName(const std::vector<swaggerResourceParam>& params, std::string_view name) {
  return std::any_of(params.begin(), params.end(), [&](const auto& p) { return p.Name == name; });
}

// Calls `place` once per named parameter; a name a query declares twice
// would make two parameters OpenAPI refuses, so the first one counts.
template <class Place>
void EachParam(const interfaces::QueryTypeInterface& query, Place place) {
  std::set<std::string, std::less<>> seen;
  for (const auto& param : query.GetParams()) {
    // The insert stands last in the test, so null and unnamed parameters are dropped before `seen`
    // is touched.
    if (!param || param->GetName().empty() || !seen.insert(param->GetName()).second) continue;
    place(*param);
  }
}

SwaggerResource RestOperation(const interfaces::RestServerResourceInterface& resource,
                              const interfaces::QueryTypeInterface& query, const std::string& method,
                              const interfaces::QueryTypeInterface* auth_query) {
  SwaggerResource op;
  op.Path = resource.GetPath();
  op.Method = AsciiCase(method, true);
  const std::string lower = AsciiCase(method, false);
  std::set<std::string, std::less<>> query_names;
  std::set<std::string, std::less<>> auth_names;
  // Collected before the query's own parameters are sorted, because that pass needs the names to
  // recognize header parameters.
  if (auth_query) EachParam(*auth_query, [&](const auto& p) { auth_names.insert(p.GetName()); });

  EachParam(query, [&](const interfaces::QueryParamTypeInterface& p) {
    // Recorded whatever group the parameter ends up in, so that the pass over the authorization
    // query below does not declare the same name a second time.
    query_names.insert(p.GetName());
    swaggerResourceParam param = FromQueryParam(p);
    std::string internal = InternalSource(p);
    // The first matching case wins: filled by the server, sent as a header for authorization, part
    // of the route, then by method. A `get` puts the rest in the query string and `post`, `put` or
    // `patch` in the body; under another method, such as `delete`, the rest is not listed.
    if (!internal.empty()) {
      param.ServerSideData = std::move(internal);
      op.InternalParams.push_back(std::move(param));
    } else if (resource.IsAuthorized() && auth_names.count(p.GetName()) > 0) {
      op.HeaderParams.push_back(std::move(param));
    } else if (op.Path.find("{" + p.GetName() + "}") != std::string::npos) {
      // The search includes the braces, so `id` matches `/users/{id}` but not `/users/{userid}`.
      op.PathParams.push_back(std::move(param));
    } else if (lower == "get") {
      op.QueryParams.push_back(std::move(param));
    } else if (lower == "post" || lower == "put" || lower == "patch") {
      op.BodyParams.push_back(std::move(param));
    }
  });

  // Every variable of the route is part of the URL whether or not a
  // parameter of the query takes it.
  for (const std::string& name : PathVariables(op.Path)) {
    // HasName also sees entries added by this loop, so a variable that occurs twice in the route
    // is listed once. A variable whose query parameter went to another group still gets its path
    // entry here.
    if (name.empty() || HasName(op.PathParams, name)) continue;
    swaggerResourceParam param;
    param.Name = name;
    param.Required = true;
    op.PathParams.push_back(std::move(param));
  }

  if (auth_query) {
    EachParam(*auth_query, [&](const interfaces::QueryParamTypeInterface& p) {
      // A value the server computes itself is not one a caller sends.
      if (query_names.count(p.GetName()) > 0 || !InternalSource(p).empty()) return;
      // Name, required flag and type are carried over, but not the default, so a default set in
      // the authorization query does not show in the document.
      swaggerResourceParam param;
      param.Name = p.GetName();
      param.Required = p.IsRequired();
      param.DataType = FromQueryParam(p).DataType;
      op.HeaderParams.push_back(std::move(param));
    });
  }
  return op;
}

SwaggerResource InternalOperation(const interfaces::QueryTypeInterface& query) {
  SwaggerResource op;
  op.Path = "/run-query/" + query.GetId();
  op.Method = "POST";
  // This flag later selects the `internal` tag and wraps the body properties in a `data` object.
  op.Internal = true;
  EachParam(query, [&](const interfaces::QueryParamTypeInterface& p) {
    swaggerResourceParam param = FromQueryParam(p);
    std::string internal = InternalSource(p);
    if (!internal.empty()) {
      param.ServerSideData = std::move(internal);
      op.InternalParams.push_back(std::move(param));
    } else {
      // No route or method is weighed here: whatever the server does not fill itself goes into the
      // body.
      op.BodyParams.push_back(std::move(param));
    }
  });
  return op;
}

std::string SchemaType(const std::string& data_type) {
  // A type name that is not recognized falls back to Text and so is written as `string`, like an
  // undeclared one.
  switch (interfaces::ParamDataTypeOf(data_type).value_or(interfaces::ParamDataType::Text)) {
    case interfaces::ParamDataType::Integer:
      return "integer";
    case interfaces::ParamDataType::Number:
      return "number";
    case interfaces::ParamDataType::Boolean:
      return "boolean";
    case interfaces::ParamDataType::Undeclared:
    case interfaces::ParamDataType::Text:
      break;
  }
  return "string";
}

// OpenAPI 3.0 gives a parameter no `default` of its own: it belongs to the
// parameter's schema, and a path parameter is always required.
Value ParameterObject(std::string_view in, const swaggerResourceParam& param) {
  Map schema{{"type", SchemaType(param.DataType)}};
  // Null stands for no default, so a null default is never written.
  if (!param.DefaultValue.IsNull()) schema.Set("default", param.DefaultValue);
  return Map{{"in", std::string(in)},
             {"name", param.Name},
             {"required", in == "path" || param.Required},
             {"schema", std::move(schema)}};
}

Value OperationObject(const SwaggerResource& op) {
  std::string summary;
  // The summary holds one `name: source` line per internal parameter, with no newline after the
  // last; without such parameters it is an empty text.
  for (const auto& param : op.InternalParams) {
    if (!summary.empty()) summary += '\n';
    summary += fmt::format("{}: {}", param.Name, param.ServerSideData);
  }
  Map out{{"tags", List{op.Internal ? "internal" : "api"}},
          {"summary", std::move(summary)},
          {"responses", Map{{"200", Map{{"description", "OK"}}}}}};

  List parameters;
  for (const auto& param : op.QueryParams) parameters.push_back(ParameterObject("query", param));
  for (const auto& param : op.PathParams) parameters.push_back(ParameterObject("path", param));
  for (const auto& param : op.HeaderParams) parameters.push_back(ParameterObject("header", param));
  if (!parameters.empty()) out.Set("parameters", std::move(parameters));

  if (!op.BodyParams.empty()) {
    Map properties;
    for (const auto& param : op.BodyParams) properties.Set(param.Name, Map{{"type", SchemaType(param.DataType)}});
    // With one parameter `id` the properties become `data`, an object whose own properties hold
    // `id`. The right side takes the old content of `properties` before the assignment replaces
    // it, so reusing the variable works.
    if (op.Internal) properties = Map{{"data", Map{{"type", "object"}, {"properties", std::move(properties)}}}};
    Map schema{{"type", "object"}, {"properties", std::move(properties)}};
    out.Set("requestBody",
            Map{{"required", true}, {"content", Map{{"application/json", Map{{"schema", std::move(schema)}}}}}});
  }
  return out;
}

// The comparison is exact, so callers pass the name in lower case.
bool IsOpenApiMethod(std::string_view lower) {
  static constexpr std::string_view kMethods[] = {"get", "put", "post", "delete", "options", "head", "patch", "trace"};
  return std::find(std::begin(kMethods), std::end(kMethods), lower) != std::end(kMethods);
}

}  // namespace

Result<std::vector<SwaggerResource>> SwaggerCtrl::GetSwaggerResources(const Context& ctx) const {
  if (!QueryList) return errors::New("the OpenAPI document has no query registry");
  auto [queries, err] = QueryList->GetQueries(ctx);
  if (err) return err;
  std::map<std::string, interfaces::QueryPtr, std::less<>> by_id;
  for (const auto& query : queries) {
    // emplace keeps the first query of a repeated id, and resources are joined to that one.
    if (query) by_id.emplace(query->GetId(), query);
  }

  std::vector<interfaces::RestResourcePtr> resources;
  if (RestResourcesFactory) {
    auto listed = RestResourcesFactory->GetRestResources(ctx);
    if (listed.err && DebugLogger) DebugLogger->Debug(fmt::format("Error getting rest resources: {}", listed.err.Text()));
    // The value is taken even when an error came with it, so a failed listing costs the resources
    // it lacks but not the internal operations.
    resources = std::move(listed.value);
  }

  // This borrows from `by_id`, which has to stay in place until the operations are built.
  const interfaces::QueryTypeInterface* auth_query = nullptr;
  if (Config) {
    std::string auth_id = Config->GetAuthQuery(ctx);
    // An empty id means no authorization query, even if some query has an empty id.
    if (auto it = by_id.find(auth_id); !auth_id.empty() && it != by_id.end()) auth_query = it->second.get();
  }

  std::vector<SwaggerResource> operations;
  for (const auto& resource : resources) {
    if (!resource) continue;
    auto it = by_id.find(resource->GetQuery());
    // A resource that names an unknown query has no parameters to describe and is left out.
    if (it == by_id.end()) continue;
    for (const std::string& method : resource->GetMethods()) {
      operations.push_back(RestOperation(*resource, *it->second, method, auth_query));
    }
  }
  for (const auto& query : queries) {
    if (query) operations.push_back(InternalOperation(*query));
  }
  return operations;
}

Value GetSwaggerDocument(const std::vector<SwaggerResource>& operations) {
  Map paths;
  for (const auto& op : operations) {
    std::string method = AsciiCase(op.Method, false);
    if (op.Path.empty() || op.Path.front() != '/' || !IsOpenApiMethod(method)) continue;
    // The reference points into the storage of `paths`, so it must not be used after another path
    // is inserted. A new path starts as null and becomes a map on the next line; `GET` and `POST`
    // of one path then share that map.
    Value& item = paths[op.Path];
    if (!item.IsMap()) item = Map{};
    // A repeated path and method replaces the earlier operation.
    item.AsMap().Set(std::move(method), OperationObject(op));
  }
  return Map{
      {"openapi", "3.0.3"},
      {"info", Map{{"version", "1.0"}, {"title", "| Your OpenAPI"}, {"description", "| You api description"}}},
      {"tags", List{Map{{"name", "internal"}, {"description", "Internal tags"}},
                    Map{{"name", "api"}, {"description", "Api tags"}}}},
      {"paths", std::move(paths)},
  };
}

std::string GetSwaggerYamlContent(const Context&, const std::vector<SwaggerResource>& operations) {
  Result<std::string> text = utils::EncodeYaml(GetSwaggerDocument(operations));
  // An encoding failure turns into an empty text, so the caller is not told of it.
  return text.ok() ? std::move(*text) : std::string();
}

void SwaggerCtrl::SwaggerOpenApiYaml(interfaces::HttpResponseWriterInterface& writer,
                                     const interfaces::HttpServerRequestInterface& request) const {
  const Context& ctx = request.GetContext();
  // The type is set here for the project's own file too: left unset, the
  // writer would sniff one, and a YAML file that opens with markup would go
  // out as HTML.
  writer.Header().Set("Content-Type", "text/yaml");
  if (StaticOpenApiFile && StaticOpenApiFile->HasStaticFile(ctx)) {
    // The method returns even when serving fails, so generated text is never added after whatever
    // the static file has already written.
    if (Error err = StaticOpenApiFile->ServeStaticFile(writer, request); err && DebugLogger) {
      DebugLogger->Debug(fmt::format("cannot serve static openapi.yaml: {}", err.Text()));
    }
    return;
  }
  // Stays empty when collecting fails; the reply is then still a document with its info and tags,
  // but with no paths.
  std::vector<SwaggerResource> operations;
  if (auto collected = GetSwaggerResources(ctx); collected.ok()) {
    operations = std::move(*collected);
  } else if (DebugLogger) {
    DebugLogger->Debug(fmt::format("the OpenAPI document lists no operations: {}", collected.error().Text()));
  }
  std::string document = GetSwaggerYamlContent(ctx, operations);
  writer.WriteHeader(200);
  (void)writer.Write(document);
}

}  // namespace quillmar::ctrl
