#include "rest/authorizing_client.h"

#include <fmt/format.h>

#include <algorithm>

namespace quillmar::rest {

namespace {

bool IsAuthorization(std::string_view name) {
  constexpr std::string_view kName = "authorization";
  return name.size() == kName.size() && std::equal(name.begin(), name.end(), kName.begin(), [](char a, char b) {
           return char(std::tolower(static_cast<unsigned char>(a))) == b;
         });
}

}  // namespace

Result<std::unique_ptr<HttpClientResponse>> authorizingClient::Do(const Context& ctx, const HttpClientRequest& request) {
  // Bounded like the exchange itself: a stalled token fetch must not outlast the client's time limit.
  auto [token_ctx, cancel] = ctx.WithTimeout(inner_->Settings().timeout);
  Result<std::string> token = tokens_->Token(token_ctx);
  cancel();
  if (!token.ok()) {
    return errors::Wrap(fmt::format("{} request not sent: no access token: {}", request.method, token.error().Text()),
                        token.error());
  }
  HttpClientRequest authorised = request;
  std::erase_if(authorised.headers, [](const auto& header) { return IsAuthorization(header.first); });
  authorised.headers.emplace_back("Authorization", "Bearer " + *token);
  return inner_->Do(ctx, authorised);
}

}  // namespace quillmar::rest
