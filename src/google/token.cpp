/*
 * Holds the checks and the request round trip shared by the code that talks to Google endpoints.
 * Exchange sends a request and collects a size-limited answer, and ReadTokenAnswer turns such an
 * answer into a FetchedToken or an error. CheckCredentialEndpoint decides from scheme and host
 * alone whether an address may be sent a credential. Nothing here keeps state between calls.
 */
#include "google/token.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "common/json.h"
#include "rest/request_builder.h"

namespace quillmar::google {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

// The host of an absolute address, without port, brackets or user part.
std::string HostOf(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // The last '@' counts, so "localhost@other" yields "other" and a user part cannot pose as the
  // loopback host. The path was cut off first, so an '@' inside it plays no part.
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // Brackets are handled before the port because an IPv6 address holds colons itself: in
  // "[::1]:8080" close is 4, so three characters from position 1 give "::1", where cutting at the
  // first ':' would leave "[".
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    return Lower(rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  return Lower(rest.substr(0, rest.find(':')));
}

bool IsLoopback(std::string_view host) {
  if (host == "localhost" || host == "::1") return true;
  // 127.0.0.0/8 written as a dotted quad.
  if (host.substr(0, 4) != "127.") return false;
  // The prefix alone would admit a DNS name such as "127.example"; asking for digits and dots
  // throughout refuses it.
  return std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

// A text field of a refusal, short and printable: it lands in the log.
std::string Short(const Value* v) {
  if (v == nullptr || !v->IsString()) return {};
  std::string out;
  for (unsigned char c : v->AsString()) {
    // Tested before appending, so at most 200 bytes of the field are kept, followed by the dots.
    if (out.size() >= 200) {
      out += "...";
      break;
    }
    out += (c < 0x20 || c == 0x7f) ? ' ' : char(c);
  }
  return out;
}

}  // namespace

Error CheckCredentialEndpoint(std::string_view url, std::string_view what) {
  const std::string scheme = Lower(url.substr(0, url.find("://")));
  // Without "://" the substr above takes the whole text, so a bare "https" would pass the scheme
  // comparison; the separate find refuses it.
  if (url.find("://") == std::string_view::npos || (scheme != "https" && scheme != "http")) {
    return errors::New(fmt::format("{} `{}` is not an http or https address", what, rest::UrlForLog(url)));
  }
  const std::string host = HostOf(url);
  if (host.empty()) return errors::New(fmt::format("{} `{}` names no host", what, rest::UrlForLog(url)));
  if (scheme == "http" && !IsLoopback(host)) {
    return errors::New(fmt::format("{} `{}` must use https: credentials are not sent in the clear", what,
                                   rest::UrlForLog(url)));
  }
  return {};
}

Result<RawAnswer> Exchange(rest::HttpClient& client, const Context& ctx, const rest::HttpClientRequest& request) {
  Result<std::unique_ptr<rest::HttpClientResponse>> response = client.Do(ctx, request);
  if (!response.ok()) return response.error();
  RawAnswer answer;
  answer.status = (*response)->StatusCode();
  answer.headers = (*response)->Headers();
  for (;;) {
    // Room goes one byte past the limit to tell a full body from an oversized one: at 65536 bytes
    // it is 1 and the end of the body still ends the loop normally, at 65537 it is 0 and the
    // answer is refused. Read must append no more than room, or this unsigned subtraction would
    // wrap.
    const size_t room = kMaxAnswerBytes + 1 - answer.body.size();
    if (room == 0) {
      return errors::New(fmt::format("{} \"{}\": answer larger than {} bytes", request.method,
                                     rest::UrlForLog(request.url), kMaxAnswerBytes));
    }
    Result<size_t> n = (*response)->Read(answer.body, room);
    if (!n.ok()) return n.error();
    if (*n == 0) break;
  }
  return answer;
}

Result<FetchedToken> ReadTokenAnswer(const RawAnswer& answer, std::string_view endpoint, Clock::time_point asked_at) {
  const std::string where = rest::UrlForLog(endpoint);
  Result<Value> parsed = json::Parse(answer.body);
  // Null both for text that does not parse and for JSON that is not an object. With a status other
  // than 200 this only costs the reason, since the status error is returned either way.
  const Map* fields = parsed.ok() ? parsed->GetMap() : nullptr;
  if (answer.status != 200) {
    std::string reason;
    if (fields != nullptr) {
      reason = Short(fields->Find("error"));
      if (std::string description = Short(fields->Find("error_description")); !description.empty()) {
        if (!reason.empty()) reason += ": ";
        reason += description;
      }
    }
    return errors::New(fmt::format("token endpoint `{}` answered status {}{}{}", where, answer.status,
                                   reason.empty() ? "" : ": ", reason));
  }
  if (fields == nullptr) return errors::New(fmt::format("token endpoint `{}` answered something other than a JSON object", where));
  const Value* token = fields->Find("access_token");
  if (token == nullptr || !token->IsString() || token->AsString().empty()) {
    return errors::New(fmt::format("token endpoint `{}` answered no access_token", where));
  }
  // Characters outside a header value's range would let the answer write headers of its own.
  for (unsigned char c : token->AsString()) {
    if (c <= 0x20 || c >= 0x7f) return errors::New(fmt::format("token endpoint `{}` answered a malformed access_token", where));
  }
  // A missing or null type is accepted; a present one must match, in any letter case.
  if (const Value* type = fields->Find("token_type"); type != nullptr && !type->IsNull()) {
    if (!type->IsString() || Lower(type->AsString()) != "bearer") {
      return errors::New(fmt::format("token endpoint `{}` answered a token that is not a bearer token", where));
    }
  }
  const Value* expires = fields->Find("expires_in");
  double seconds = 0;
  if (expires == nullptr || !expires->GetNumber(seconds)) {
    return errors::New(fmt::format("token endpoint `{}` answered no expires_in", where));
  }
  // Written as a negated comparison so that NaN is refused along with zero and negative values.
  if (!(seconds > 0)) return errors::New(fmt::format("token endpoint `{}` answered a token that has already expired", where));
  // A year is longer than any access token lives; keep clear of overflow.
  seconds = std::min(seconds, 365.0 * 24 * 3600);
  FetchedToken out;
  out.access_token = token->AsString();
  out.lifetime = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  // Counted from before the request: with 3600 seconds granted and an answer that took 2, the
  // caller has 3598 left.
  out.expiry = asked_at + out.lifetime;
  return out;
}

}  // namespace quillmar::google
