#include "google/authorized_user_fetcher.h"

#include <fmt/format.h>

#include "rest/request_builder.h"

namespace quillmar::google {

Result<FetchedToken> authorizedUserFetcher::Fetch(const Context& ctx) {
  const Clock::time_point asked_at = Clock::now();
  rest::HttpClientRequest request;
  request.method = "POST";
  request.url = token_endpoint_;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  request.body = "client_id=" + rest::QueryEscape(client_id_) + "&client_secret=" + rest::QueryEscape(client_secret_) +
                 "&grant_type=refresh_token&refresh_token=" + rest::QueryEscape(refresh_token_);
  Result<RawAnswer> answer = Exchange(*client_, ctx, request);
  if (!answer.ok()) {
    return errors::Wrap(fmt::format("user credentials: cannot fetch a token: {}", answer.error().Text()),
                        answer.error());
  }
  Result<FetchedToken> token = ReadTokenAnswer(*answer, token_endpoint_, asked_at);
  if (!token.ok()) return errors::New("user credentials: " + token.error().Text());
  return token;
}

}  // namespace quillmar::google
