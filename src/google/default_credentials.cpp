#include "google/default_credentials.h"

#include <fmt/format.h>

#include <cstdlib>

#include "google/authorized_user_fetcher.h"
#include "google/credentials_file.h"
#include "google/jwt_signer.h"
#include "google/metadata_fetcher.h"
#include "google/service_account_fetcher.h"
#include "google/token_cache.h"
#include "rest/impl/curl_client.h"

namespace quillmar::google {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read once at start-up
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace

CredentialsSettings CredentialsSettingsFromEnvironment() {
  CredentialsSettings s;
  s.credentials_file = Env("GOOGLE_APPLICATION_CREDENTIALS");
  if (std::string dir = Env("CLOUDSDK_CONFIG"); !dir.empty()) {
    s.gcloud_config_dir = dir;
  } else if (std::string home = Env("HOME"); !home.empty()) {
    s.gcloud_config_dir = home + "/.config/gcloud";
  }
  s.metadata_host = Env("GCE_METADATA_HOST");
  if (std::string endpoint = Env("QUILLMAR_GOOGLE_TOKEN_ENDPOINT"); !endpoint.empty()) s.token_endpoint = endpoint;
  return s;
}

Result<interfaces::AccessTokenSourcePtr> defaultCredentialsFinder::FromFile(const std::string& path,
                                                                            const std::vector<std::string>& scopes,
                                                                            bool* missing) const {
  Result<CredentialsFile> file = ReadCredentialsFile(path, missing);
  if (!file.ok()) return file.error();
  std::shared_ptr<TokenFetcherInterface> fetcher;
  if (file->type == "service_account") {
    if (Error err = CheckCredentialEndpoint(file->token_uri, fmt::format("credentials file {}: token_uri", path))) {
      return err;
    }
    Result<std::shared_ptr<const jwtSigner>> signer = jwtSigner::FromPem(file->private_key, file->private_key_id);
    if (!signer.ok()) return errors::New(fmt::format("credentials file {}: {}", path, signer.error().Text()));
    fetcher = std::make_shared<serviceAccountFetcher>(client_, *signer, file->client_email, file->token_uri, scopes);
  } else {
    // The setting wins over the file so that a deployment can route every refresh through one endpoint.
    const bool overridden = settings_.token_endpoint != kDefaultTokenEndpoint;
    std::string endpoint = !overridden && !file->token_uri.empty() ? file->token_uri : settings_.token_endpoint;
    if (Error err = CheckCredentialEndpoint(endpoint, fmt::format("credentials file {}: token endpoint", path))) {
      return err;
    }
    fetcher = std::make_shared<authorizedUserFetcher>(client_, std::move(endpoint), file->client_id,
                                                      file->client_secret, file->refresh_token);
  }
  return interfaces::AccessTokenSourcePtr(std::make_shared<cachedTokenSource>(std::move(fetcher)));
}

Result<interfaces::AccessTokenSourcePtr> defaultCredentialsFinder::FindDefaultCredentials(
    const Context& ctx, const std::vector<std::string>& requested) const {
  std::vector<std::string> scopes = requested;
  if (scopes.empty()) scopes.emplace_back(kCloudPlatformScope);

  if (!settings_.credentials_file.empty()) {
    Result<interfaces::AccessTokenSourcePtr> found = FromFile(settings_.credentials_file, scopes, nullptr);
    if (!found.ok()) {
      return errors::Wrap("google: error getting credentials using GOOGLE_APPLICATION_CREDENTIALS: " +
                              found.error().Text(),
                          found.error());
    }
    return found;
  }

  std::string well_known;
  if (!settings_.gcloud_config_dir.empty()) {
    well_known = settings_.gcloud_config_dir + "/application_default_credentials.json";
    bool missing = false;
    Result<interfaces::AccessTokenSourcePtr> found = FromFile(well_known, scopes, &missing);
    if (found.ok() || !missing) return found;
  }

  std::string host = settings_.metadata_host;
  if (!host.empty()) {
    // Named explicitly: trusted without a probe, as on a platform that sets it.
    if (Error err = CheckMetadataHost(host)) return err;
  } else {
    host = std::string(kDefaultMetadataHost);
    if (!MetadataServerAnswers(*client_, ctx, host, settings_.metadata_probe_timeout)) {
      return errors::New(fmt::format(
          "google: could not find default credentials: GOOGLE_APPLICATION_CREDENTIALS is not set, {} and no "
          "metadata server answered at {}",
          well_known.empty() ? "no gcloud configuration directory is known (HOME is not set)"
                             : fmt::format("{} does not exist", well_known),
          host));
    }
  }
  return interfaces::AccessTokenSourcePtr(
      std::make_shared<cachedTokenSource>(std::make_shared<metadataFetcher>(client_, host, scopes)));
}

std::shared_ptr<const interfaces::CredentialsFinderInterface> NewDefaultCredentialsFinder(
    CredentialsSettings settings) {
  rest::HttpClientSettings client;
  client.timeout = std::chrono::seconds(30);
  return std::make_shared<defaultCredentialsFinder>(std::move(settings), rest::impl::NewCurlClient(client));
}

}  // namespace quillmar::google
