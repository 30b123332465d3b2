#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/value.h"

namespace quillmar::interfaces {

/// The user a request runs for, as the project's authentication query returned it.
/// Immutable; shared by every run of the request.
class CurrentUser {
 public:
  virtual ~CurrentUser() = default;
  /// The user's data map (the `user` member of the authentication result).
  virtual const Map& GetInterfaceData() const = 0;
  /// The user's permission roles; empty when it has none.
  virtual const std::vector<std::string>& GetUserPermissionRoles() const = 0;
};
using CurrentUserPtr = std::shared_ptr<const CurrentUser>;

/// Reads the current user from a request context. The context holds it as a
/// CurrentUserPtr under kCtxCurrentUser (app_modules.h). Never blocks; thread-safe.
class CurrentUserFetcherInterface {
 public:
  virtual ~CurrentUserFetcherInterface() = default;
  /// True when the context holds any value under the current-user key.
  virtual bool HasLoggedInUser(const Context& ctx) const = 0;
  /// The user held by the context; null (and no error) when there is none.
  virtual Result<CurrentUserPtr> GetCurrentUser(const Context& ctx) const = 0;
};

/// Also establishes the current user of a request from its raw data, once per
/// request, before the request's own query is prepared. Blocks while the
/// authentication query runs; a failure leaves the request anonymous.
class CurrentUserFetcherAndInitializerInterface : public CurrentUserFetcherInterface {
 public:
  /// The context to use for the rest of the request.
  virtual Context InitializeCurrentUser(const Context& ctx, const Map& data) const = 0;
};

/// A result of the authentication query that is a script response: its data,
/// whether it is marked as an error, and the error it holds.
class ScriptResponseInterface {
 public:
  virtual ~ScriptResponseInterface() = default;
  virtual bool IsError() const = 0;
  virtual Error GetResponseError() const = 0;
  virtual bool HasData() const = 0;
  virtual Value GetResponseData() const = 0;
};


}  // namespace quillmar::interfaces
