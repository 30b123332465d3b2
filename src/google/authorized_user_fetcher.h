#pragma once

#include <memory>
#include <string>

#include "google/token.h"

namespace quillmar::google {

/// Tokens of a user's credentials (gcloud's application-default login): the
/// refresh token exchanged with the OAuth client's id and secret.
class authorizedUserFetcher final : public TokenFetcherInterface {
 public:
  authorizedUserFetcher(std::shared_ptr<rest::HttpClient> client, std::string token_endpoint, std::string client_id,
                        std::string client_secret, std::string refresh_token)
      : client_(std::move(client)),
        token_endpoint_(std::move(token_endpoint)),
        client_id_(std::move(client_id)),
        client_secret_(std::move(client_secret)),
        refresh_token_(std::move(refresh_token)) {}

  Result<FetchedToken> Fetch(const Context& ctx) override;

 private:
  std::shared_ptr<rest::HttpClient> client_;
  std::string token_endpoint_;
  std::string client_id_;
  std::string client_secret_;
  std::string refresh_token_;
};

}  // namespace quillmar::google
