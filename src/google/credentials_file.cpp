#include "google/credentials_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include "common/json.h"

namespace quillmar::google {

namespace {

Error Member(const Map& fields, std::string_view name, std::string& into, bool required, std::string_view origin) {
  const Value* v = fields.Find(name);
  if (v == nullptr || v->IsNull()) {
    if (required) return errors::New(fmt::format("credentials file {}: member `{}` is missing", origin, name));
    return {};
  }
  if (!v->IsString()) return errors::New(fmt::format("credentials file {}: member `{}` is not a string", origin, name));
  if (required && v->AsString().empty()) {
    return errors::New(fmt::format("credentials file {}: member `{}` is empty", origin, name));
  }
  into = v->AsString();
  return {};
}

}  // namespace

Result<CredentialsFile> ParseCredentialsFile(std::string_view text, std::string_view origin) {
  if (text.size() > kMaxCredentialsFileBytes) {
    return errors::New(fmt::format("credentials file {}: larger than {} bytes", origin, kMaxCredentialsFileBytes));
  }
  Result<Value> parsed = json::Parse(text);
  // The parser's message may quote the text, which holds secrets: say only where.
  if (!parsed.ok()) return errors::New(fmt::format("credentials file {}: not valid JSON", origin));
  const Map* fields = parsed->GetMap();
  if (fields == nullptr) return errors::New(fmt::format("credentials file {}: not a JSON object", origin));
  CredentialsFile out;
  if (Error err = Member(*fields, "type", out.type, true, origin)) return err;
  if (out.type == "service_account") {
    for (auto [name, into] : {std::pair{"client_email", &out.client_email}, std::pair{"private_key", &out.private_key},
                              std::pair{"token_uri", &out.token_uri}}) {
      if (Error err = Member(*fields, name, *into, true, origin)) return err;
    }
    if (Error err = Member(*fields, "private_key_id", out.private_key_id, false, origin)) return err;
    return out;
  }
  if (out.type == "authorized_user") {
    for (auto [name, into] : {std::pair{"client_id", &out.client_id}, std::pair{"client_secret", &out.client_secret},
                              std::pair{"refresh_token", &out.refresh_token}}) {
      if (Error err = Member(*fields, name, *into, true, origin)) return err;
    }
    if (Error err = Member(*fields, "token_uri", out.token_uri, false, origin)) return err;
    return out;
  }
  return errors::New(fmt::format("credentials file {}: unsupported credentials type `{}`", origin,
                                 out.type.size() > 64 ? out.type.substr(0, 64) + "..." : out.type));
}

Result<CredentialsFile> ReadCredentialsFile(const std::string& path, bool* missing) {
  if (missing != nullptr) *missing = false;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int code = errno;
    if (missing != nullptr && code == ENOENT) *missing = true;
    return errors::New(fmt::format("credentials file {}: cannot be opened: {}", path, std::error_code(code, std::generic_category()).message()));
  }
  std::string text(kMaxCredentialsFileBytes + 1, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  if (in.bad()) return errors::New(fmt::format("credentials file {}: cannot be read", path));
  text.resize(size_t(in.gcount()));
  return ParseCredentialsFile(text, path);
}

}  // namespace quillmar::google
