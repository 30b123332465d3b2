/*
 * Trades a freshly signed JWT assertion for an access token: each Fetch builds the claims, has the
 * signer sign them, posts the result as a form to the token endpoint and hands the answer to
 * ReadTokenAnswer.
 */
#include "google/service_account_fetcher.h"

#include <fmt/format.h>

#include "rest/request_builder.h"

namespace quillmar::google {

Result<FetchedToken> serviceAccountFetcher::Fetch(const Context& ctx) {
  // Expiry is measured on the steady clock, read before signing so that signing and network time
  // shorten what is left of the lifetime; the claims need calendar time, hence system_clock below.
  const Clock::time_point asked_at = Clock::now();
  Result<std::string> assertion =
      signer_->Sign(jwtSigner::AssertionClaims(client_email_, scopes_, token_uri_, std::chrono::system_clock::now()));
  if (!assertion.ok()) return assertion.error();
  rest::HttpClientRequest request;
  request.method = "POST";
  request.url = token_uri_;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  request.body = "grant_type=" + rest::QueryEscape("urn:ietf:params:oauth:grant-type:jwt-bearer") +
                 "&assertion=" + rest::QueryEscape(*assertion);
  Result<RawAnswer> answer = Exchange(*client_, ctx, request);
  if (!answer.ok()) {
    return errors::Wrap(fmt::format("service account {}: cannot fetch a token: {}", client_email_, answer.error().Text()),
                        answer.error());
  }
  Result<FetchedToken> token = ReadTokenAnswer(*answer, token_uri_, asked_at);
  if (!token.ok()) return errors::New(fmt::format("service account {}: {}", client_email_, token.error().Text()));
  return token;
}

}  // namespace quillmar::google
