/*
 * Fetches access tokens from an instance metadata server over plain HTTP and probes whether such a
 * server is there. Both requests carry the Metadata-Flavor header and go through Exchange, which
 * caps the body size; the token answer is then judged by ReadTokenAnswer. The host goes into the
 * address unchanged, so it has to pass CheckMetadataHost beforehand.
 */
#include "google/metadata_fetcher.h"

#include <fmt/format.h>

#include <algorithm>

#include "rest/request_builder.h"

namespace quillmar::google {

namespace {

constexpr std::string_view kTokenPath = "/computeMetadata/v1/instance/service-accounts/default/token";

}  // namespace

Error CheckMetadataHost(std::string_view host) {
  // '/', '?', '#' and '@' all fail here, so the value cannot add a path, query or user part;
  // colons and brackets admit forms like "[::1]:8080".
  const bool plain = !host.empty() && host.size() <= 255 && std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
  });
  if (!plain) return errors::New("GCE_METADATA_HOST is not a host name or address with an optional port");
  return {};
}

Result<FetchedToken> metadataFetcher::Fetch(const Context& ctx) {
  // Taken before the request, so time spent waiting counts against the token's lifetime.
  const Clock::time_point asked_at = Clock::now();
  rest::HttpClientRequest request;
  request.url = fmt::format("http://{}{}", host_, kTokenPath);
  if (!scopes_.empty()) {
    std::string joined;
    for (const std::string& s : scopes_) {
      // The comma is added outside the escaping and so stays a separator; without scopes the whole
      // parameter is left out.
      if (!joined.empty()) joined += ',';
      joined += rest::QueryEscape(s);
    }
    request.url += "?scopes=" + joined;
  }
  request.headers = {{"Metadata-Flavor", "Google"}};
  Result<RawAnswer> answer = Exchange(*client_, ctx, request);
  if (!answer.ok()) {
    return errors::Wrap(fmt::format("metadata server {}: cannot fetch a token: {}", host_, answer.error().Text()),
                        answer.error());
  }
  Result<FetchedToken> token = ReadTokenAnswer(*answer, request.url, asked_at);
  if (!token.ok()) return errors::New(fmt::format("metadata server {}: {}", host_, token.error().Text()));
  return token;
}

bool MetadataServerAnswers(rest::HttpClient& client, const Context& ctx, const std::string& host,
                           Clock::duration limit) {
  auto [probe_ctx, cancel] = ctx.WithTimeout(limit);
  rest::HttpClientRequest request;
  request.url = fmt::format("http://{}/", host);
  request.headers = {{"Metadata-Flavor", "Google"}};
  Result<RawAnswer> answer = Exchange(client, probe_ctx, request);
  cancel();
  // Any failed exchange, a timeout included, reads as "no server"; the status code is not
  // consulted.
  if (!answer.ok()) return false;
  auto flavor = answer->headers.find("Metadata-Flavor");
  return flavor != answer->headers.end() && !flavor->second.empty() && flavor->second.front() == "Google";
}

}  // namespace quillmar::google
