#pragma once

#include <memory>
#include <string>
#include <vector>

#include "google/jwt_signer.h"
#include "google/token.h"

namespace quillmar::google {

/// Tokens of a service account: a JWT assertion signed with its key, exchanged
/// at its token endpoint (grant type jwt-bearer).
class serviceAccountFetcher final : public TokenFetcherInterface {
 public:
  serviceAccountFetcher(std::shared_ptr<rest::HttpClient> client, std::shared_ptr<const jwtSigner> signer,
                        std::string client_email, std::string token_uri, std::vector<std::string> scopes)
      : client_(std::move(client)),
        signer_(std::move(signer)),
        client_email_(std::move(client_email)),
        token_uri_(std::move(token_uri)),
        scopes_(std::move(scopes)) {}

  Result<FetchedToken> Fetch(const Context& ctx) override;

 private:
  std::shared_ptr<rest::HttpClient> client_;
  std::shared_ptr<const jwtSigner> signer_;
  std::string client_email_;
  std::string token_uri_;
  std::vector<std::string> scopes_;
};

}  // namespace quillmar::google
