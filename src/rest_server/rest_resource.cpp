/*
 * Builds a REST resource from the JSON text of its file. Decode binds the plain keys to the new
 * object and sends the `cors` object through DecodeCors. Whether that pointer was set later
 * decides if GetMethods offers OPTIONS.
 */
#include "rest_server/rest_resource.h"

#include "common/json_decode.h"

namespace quillmar::rest_server {

namespace {

constexpr std::string_view kTypeName = "serverRestResource";

Error DecodeCors(const Value& v, std::shared_ptr<const restCors>& out) {
  if (!v.IsMap()) {
    return errors::New("json: cannot unmarshal " + std::string(v.KindName()) + " into field " + std::string(kTypeName) +
                       ".cors of type restCors");
  }
  auto cors = std::make_shared<restCors>();
  json::FieldBinder b(v, std::string(kTypeName) + ".cors");
  b.Bind("origin", cors->Origin)
      .Bind("methods", cors->Methods)
      .Bind("headers", cors->Headers)
      .Bind("credentials", cors->Credentials);
  if (Error err = b.error()) return err;
  // Set only once all fields have bound, so a failure leaves `out` as it was. An empty object
  // still gives a non-null pointer, which is enough for HasCorsData to be true.
  out = std::move(cors);
  return {};
}

}  // namespace

Result<std::shared_ptr<serverRestResource>> serverRestResource::Decode(std::string_view file) {
  auto resource = std::make_shared<serverRestResource>();
  auto decoded = json::DecodeObject(
      file, /*first_value_only=*/true,
      [&r = *resource](json::FieldBinder& b) {
        b.Bind("path", r.Path)
            .Bind("methods", r.Methods)
            .Bind("query", r.Query)
            .Bind("authorized", r.Authorized)
            .Bind("timeout", r.TimeoutSeconds)
            .BindWith("cors", [&r](const Value& v) { return DecodeCors(v, r.Cors); })
            .Bind("swagger", r.Swagger);
        return Error();
      },
      std::string(kTypeName));
  if (!decoded.ok()) return decoded.error();
  return resource;
}

std::vector<std::string> serverRestResource::GetMethods() const {
  // Works on a copy so that the stored list never grows: ["GET"] with CORS data gives GET and
  // OPTIONS at each call.
  std::vector<std::string> methods = Methods;
  // The route must also answer the browser's preflight.
  if (Cors) methods.emplace_back("OPTIONS");
  return methods;
}

}  // namespace quillmar::rest_server
