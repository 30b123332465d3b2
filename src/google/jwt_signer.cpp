#include "google/jwt_signer.h"

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "common/json.h"

namespace quillmar::google {

struct jwtSigner::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

std::string Base64Url(std::string_view data) {
  std::string out = json::Base64Encode(data);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

jwtSigner::jwtSigner(std::unique_ptr<Key> key, std::string key_id) : key_(std::move(key)), key_id_(std::move(key_id)) {}
jwtSigner::~jwtSigner() = default;

Result<std::shared_ptr<const jwtSigner>> jwtSigner::FromPem(std::string_view pem, std::string key_id) {
  auto key = std::make_unique<Key>();
  BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
  if (bio == nullptr) return errors::New("private_key cannot be read: out of memory");
  // No passphrase callback: a key protected by one is refused, not prompted for.
  key->pkey = PEM_read_bio_PrivateKey(bio, nullptr, [](char*, int, int, void*) { return 0; }, nullptr);
  BIO_free(bio);
  ERR_clear_error();  // OpenSSL's own reasons say nothing a reader of the log can use
  if (key->pkey == nullptr) return errors::New("private_key is not a PEM private key");
  if (!EVP_PKEY_is_a(key->pkey, "RSA")) return errors::New("private_key is not an RSA key");
  if (EVP_PKEY_get_bits(key->pkey) < 2048) return errors::New("private_key is an RSA key shorter than 2048 bits");
  return std::shared_ptr<const jwtSigner>(new jwtSigner(std::move(key), std::move(key_id)));
}

Result<std::string> jwtSigner::Sign(std::string_view claims_json) const {
  std::string header = R"({"alg":"RS256","typ":"JWT")";
  if (!key_id_.empty()) {
    header += R"(,"kid":)";
    json::WriteString(key_id_, header);
  }
  header += "}";
  std::string signing_input = Base64Url(header) + "." + Base64Url(claims_json);

  EVP_MD_CTX* md = EVP_MD_CTX_new();
  if (md == nullptr) return errors::New("cannot sign the token request: out of memory");
  size_t size = 0;
  std::string signature;
  bool ok = EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key_->pkey) == 1 &&
            EVP_DigestSign(md, nullptr, &size, reinterpret_cast<const unsigned char*>(signing_input.data()),
                           signing_input.size()) == 1;
  if (ok) {
    signature.resize(size);
    ok = EVP_DigestSign(md, reinterpret_cast<unsigned char*>(signature.data()), &size,
                        reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size()) == 1;
    signature.resize(size);
  }
  EVP_MD_CTX_free(md);
  ERR_clear_error();
  if (!ok) return errors::New("cannot sign the token request with private_key");
  return signing_input + "." + Base64Url(signature);
}

std::string jwtSigner::AssertionClaims(std::string_view issuer, const std::vector<std::string>& scopes,
                                       std::string_view audience, std::chrono::system_clock::time_point now) {
  // Issued a little in the past, so that a token endpoint whose clock runs behind ours accepts it.
  const int64_t iat = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() - 10;
  std::string scope;
  for (const std::string& s : scopes) {
    if (!scope.empty()) scope += ' ';
    scope += s;
  }
  std::string out = R"({"iss":)";
  json::WriteString(issuer, out, false);
  out += R"(,"scope":)";
  json::WriteString(scope, out, false);
  out += R"(,"aud":)";
  json::WriteString(audience, out, false);
  out += fmt::format(R"(,"iat":{},"exp":{}}})", iat, iat + 3600);
  return out;
}

}  // namespace quillmar::google
