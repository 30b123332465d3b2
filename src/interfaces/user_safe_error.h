#pragma once

#include <memory>
#include <string>
#include <utility>

#include "common/error.h"

namespace quillmar::interfaces {

/// Capability of an error raised for a caller's mistake (a missing value, a
/// wrong input): its message says what to fix and reveals nothing internal.
/// Answers decide themselves whether to show it; it is always fit for the log.
class UserSafeErrorInterface {
 public:
  virtual ~UserSafeErrorInterface() = default;
  virtual std::string UserSafeMessage() const = 0;
};

/// Marks an error as user-safe. The mark stops the chain: it is neither
/// status-aware nor unwrappable, so HTTP handlers answer it with their own
/// fallback while its text goes to the log.
class UserSafeOutputError final : public ErrorImpl, public UserSafeErrorInterface {
 public:
  explicit UserSafeOutputError(Error err) : Err(std::move(err)) {}

  std::string Text() const override { return Err ? Err.Text() : std::string("error not defined"); }
  std::string UserSafeMessage() const override { return Text(); }

  Error Err;
};

inline Error NewUserSafeOutputError(Error err) { return errors::Make<UserSafeOutputError>(std::move(err)); }

}  // namespace quillmar::interfaces
