#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "rest/http_client.h"

namespace quillmar::google {

using Clock = std::chrono::steady_clock;

/// Token answers and credential files are outside input: never read past this.
inline constexpr size_t kMaxAnswerBytes = size_t{64} * 1024;

/// An access token and when it stops being valid.
struct FetchedToken {
  std::string access_token;
  Clock::time_point expiry;
  Clock::duration lifetime{0};
};

/// Gets a new token from one kind of credentials. Blocks (suspends a
/// coroutine) until the endpoint answered or `ctx` ended. Errors never hold a
/// secret. Called by one caller at a time per source.
class TokenFetcherInterface {
 public:
  virtual ~TokenFetcherInterface() = default;
  virtual Result<FetchedToken> Fetch(const Context& ctx) = 0;
};

/// Plain http is refused for anything that is sent a credential, except on
/// the loopback host (a local proxy or test service); https is verified.
Error CheckCredentialEndpoint(std::string_view url, std::string_view what);

/// Sends `request` and reads the answer's body, at most kMaxAnswerBytes.
struct RawAnswer {
  int status = 0;
  rest::HttpHeaders headers;
  std::string body;
};
Result<RawAnswer> Exchange(rest::HttpClient& client, const Context& ctx, const rest::HttpClientRequest& request);

/// Reads a token endpoint's answer: status 200 with a JSON object holding
/// `access_token`, a positive `expires_in` and, when present, token type
/// "Bearer". Any other answer is an error naming `endpoint` and, for a refusal,
/// the endpoint's `error` and `error_description` (bounded), never the body.
Result<FetchedToken> ReadTokenAnswer(const RawAnswer& answer, std::string_view endpoint, Clock::time_point asked_at);

}  // namespace quillmar::google
