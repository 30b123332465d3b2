#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/error.h"

namespace quillmar::interfaces {

/// OAuth 2.0 access tokens of one set of credentials for one set of scopes.
/// Token blocks (suspends a coroutine) while a token is fetched, until the
/// fetch ends or `ctx` does; a cached token that is still valid is returned at
/// once. Safe from any number of threads. Errors name what failed, never a
/// secret (key, refresh token, access token).
class AccessTokenSourceInterface {
 public:
  virtual ~AccessTokenSourceInterface() = default;
  virtual Result<std::string> Token(const Context& ctx) = 0;
};
using AccessTokenSourcePtr = std::shared_ptr<AccessTokenSourceInterface>;

/// Finds the application default credentials of the process for `scopes`
/// (empty: the provider's default scope). Blocks while it reads files or probes
/// for a metadata server, bounded by `ctx`. Fails with a text that says where
/// it looked when no credentials are found or they are unusable. Thread-safe.
class CredentialsFinderInterface {
 public:
  virtual ~CredentialsFinderInterface() = default;
  virtual Result<AccessTokenSourcePtr> FindDefaultCredentials(const Context& ctx,
                                                              const std::vector<std::string>& scopes) const = 0;
};

}  // namespace quillmar::interfaces
