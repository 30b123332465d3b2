/*
 * Turns the `quillmar` section into typed fields and answers the getters from them. Decode fills a
 * local object through nested binders and hands it out only if no error was recorded. The HTTP
 * getters put defaults in place of unusable numbers, so the stored fields may differ from what
 * callers receive.
 */
#include "app/config_quillmar.h"

#include "common/json_decode.h"

namespace quillmar::app {

Result<configQuillmarImpl> configQuillmarImpl::Decode(const Value& section) {
  configQuillmarImpl out;
  json::FieldBinder binder(section, "configQuillmarImpl");
  binder.BindWith("auth", [&out](const Value& auth) {
    json::FieldBinder b(auth, "configQuillmarAuth");
    b.Bind("query", out.Auth.Query);
    b.BindWith("jwt", [&out](const Value& jwt) {
      json::FieldBinder j(jwt, "configQuillmarJwt");
      j.Bind("alg", out.Auth.Jwt.Alg).Bind("certificatePath", out.Auth.Jwt.CertificatePath);
      // The inner binder's error must be returned here, since the outer one cannot see it
      // otherwise.
      return j.error();
    });
    return b.error();
  });
  binder.BindWith("http", [&out](const Value& http) {
    json::FieldBinder b(http, "configQuillmarHttp");
    b.Bind("timeoutSeconds", out.Http.TimeoutSeconds).Bind("maxBodyBytes", out.Http.MaxBodyBytes);
    return b.error();
  });
  if (Error err = binder.error()) return err;
  return out;
}

std::string configQuillmarImpl::GetAuthQuery(const Context&) const { return Auth.Query; }

std::string configQuillmarImpl::GetAuthJwtAlg(const Context&) const { return Auth.Jwt.Alg; }

std::string configQuillmarImpl::GetAuthJwtCertificatePath(const Context&) const { return Auth.Jwt.CertificatePath; }

int64_t configQuillmarImpl::GetHttpTimeoutSeconds(const Context&) const {
  // Zero and negatives count as unset: 0 or -5 gives 90, while 30 stays 30.
  return Http.TimeoutSeconds > 0 ? Http.TimeoutSeconds : kDefaultHttpTimeoutSeconds;
}

int64_t configQuillmarImpl::GetHttpMaxBodyBytes(const Context&) const {
  return Http.MaxBodyBytes > 0 ? Http.MaxBodyBytes : kDefaultHttpMaxBodyBytes;
}

}  // namespace quillmar::app
