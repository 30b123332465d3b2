#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interfaces/credentials.h"
#include "rest/http_client.h"

namespace quillmar::google {

inline constexpr std::string_view kCloudPlatformScope = "https://www.googleapis.com/auth/cloud-platform";
inline constexpr std::string_view kDefaultTokenEndpoint = "https://oauth2.googleapis.com/token";
inline constexpr std::string_view kDefaultMetadataHost = "metadata.google.internal";

/// Where application default credentials are looked for.
struct CredentialsSettings {
  /// GOOGLE_APPLICATION_CREDENTIALS: a credentials file that must be usable.
  std::string credentials_file;
  /// The gcloud configuration directory: CLOUDSDK_CONFIG, else $HOME/.config/gcloud.
  std::string gcloud_config_dir;
  /// GCE_METADATA_HOST; when empty the default host is probed first.
  std::string metadata_host;
  /// QUILLMAR_GOOGLE_TOKEN_ENDPOINT: where user credentials exchange their
  /// refresh token when their file names no endpoint.
  std::string token_endpoint = std::string(kDefaultTokenEndpoint);
  /// How long the probe for a metadata server may take.
  std::chrono::milliseconds metadata_probe_timeout{2000};
};

/// The settings from the process environment.
CredentialsSettings CredentialsSettingsFromEnvironment();

/// Application default credentials, looked up anew on each call (so that
/// credentials that appear later are found): the file named by
/// GOOGLE_APPLICATION_CREDENTIALS; else gcloud's
/// application_default_credentials.json; else the metadata server. The token
/// source that is found fetches through `client` and keeps its token.
class defaultCredentialsFinder final : public interfaces::CredentialsFinderInterface {
 public:
  defaultCredentialsFinder(CredentialsSettings settings, std::shared_ptr<rest::HttpClient> client)
      : settings_(std::move(settings)), client_(std::move(client)) {}

  Result<interfaces::AccessTokenSourcePtr> FindDefaultCredentials(
      const Context& ctx, const std::vector<std::string>& scopes) const override;

 private:
  Result<interfaces::AccessTokenSourcePtr> FromFile(const std::string& path, const std::vector<std::string>& scopes,
                                                    bool* missing) const;

  CredentialsSettings settings_;
  std::shared_ptr<rest::HttpClient> client_;
};

/// The finder with a client of its own for token requests.
std::shared_ptr<const interfaces::CredentialsFinderInterface> NewDefaultCredentialsFinder(
    CredentialsSettings settings);

}  // namespace quillmar::google
