#pragma once

#include <memory>

#include "interfaces/credentials.h"
#include "rest/http_client.h"

namespace quillmar::rest {

/// Wraps a client so that every request carries "Authorization: Bearer
/// <token>" from `tokens`, in place of any Authorization header the request
/// had. The token is obtained under the request's context; a request for
/// which none can be had is not sent and fails with the reason. Safe from any
/// number of threads.
class authorizingClient final : public HttpClient {
 public:
  authorizingClient(std::shared_ptr<HttpClient> inner, interfaces::AccessTokenSourcePtr tokens)
      : inner_(std::move(inner)), tokens_(std::move(tokens)) {}

  Result<std::unique_ptr<HttpClientResponse>> Do(const Context& ctx, const HttpClientRequest& request) override;
  const HttpClientSettings& Settings() const override { return inner_->Settings(); }

 private:
  std::shared_ptr<HttpClient> inner_;
  interfaces::AccessTokenSourcePtr tokens_;
};

}  // namespace quillmar::rest
