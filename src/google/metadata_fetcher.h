#pragma once

#include <memory>
#include <string>
#include <vector>

#include "google/token.h"

namespace quillmar::google {

/// Tokens of the instance's default service account from the metadata server.
class metadataFetcher final : public TokenFetcherInterface {
 public:
  /// `host` is "name" or "name:port", already checked.
  metadataFetcher(std::shared_ptr<rest::HttpClient> client, std::string host, std::vector<std::string> scopes)
      : client_(std::move(client)), host_(std::move(host)), scopes_(std::move(scopes)) {}

  Result<FetchedToken> Fetch(const Context& ctx) override;

 private:
  std::shared_ptr<rest::HttpClient> client_;
  std::string host_;
  std::vector<std::string> scopes_;
};

/// A metadata host as GCE_METADATA_HOST may give it: a host name or address
/// with an optional port, nothing that would change the path of the address.
Error CheckMetadataHost(std::string_view host);

/// Whether a metadata server answers at `host` (it marks its answers with
/// "Metadata-Flavor: Google"). Waits at most `limit`, and no longer than `ctx`.
bool MetadataServerAnswers(rest::HttpClient& client, const Context& ctx, const std::string& host,
                           Clock::duration limit);

}  // namespace quillmar::google
