#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace quillmar::google {

/// Credential files above this size are refused unread.
inline constexpr size_t kMaxCredentialsFileBytes = size_t{64} * 1024;

/// The members of a credentials file that its two supported types use.
struct CredentialsFile {
  std::string type;  // "service_account" or "authorized_user"
  // service_account
  std::string client_email;
  std::string private_key;
  std::string private_key_id;
  std::string token_uri;
  // authorized_user
  std::string client_id;
  std::string client_secret;
  std::string refresh_token;
};

/// Decodes a credentials file and checks that its type is supported and the
/// members that type needs are present. Errors name the file (`origin`) and the
/// member, never a member's value.
Result<CredentialsFile> ParseCredentialsFile(std::string_view text, std::string_view origin);

/// Reads and decodes the file at `path`, refusing files above
/// kMaxCredentialsFileBytes. `missing` is set when the file does not exist.
Result<CredentialsFile> ReadCredentialsFile(const std::string& path, bool* missing = nullptr);

}  // namespace quillmar::google
