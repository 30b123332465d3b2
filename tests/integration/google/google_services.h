#pragma once
// Loopback stand-ins for the services credentials talk to (token endpoint,
// metadata server, trace collector): real HTTP servers started by the test,
// with a test RSA key made fresh by OpenSSL so that no key is committed.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/url_query.h"
#include "integration/rest_client/upstream.h"

namespace quillmar::google_test {

using test_upstream::Reply;
using test_upstream::Request;
using test_upstream::tcp;
using test_upstream::Upstream;

/// An RSA key pair made for one test binary run.
class TestKey {
 public:
  explicit TestKey(int bits = 2048) : key_(EVP_RSA_gen(bits)) {}
  ~TestKey() { EVP_PKEY_free(key_); }
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;

  std::string PrivatePem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key_, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, size_t(n));
    BIO_free(bio);
    return out;
  }

  /// Whether `signature` is an RS256 signature of `input` by this key.
  bool Verifies(std::string_view input, std::string_view signature) const {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key_) == 1 &&
              EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
    EVP_MD_CTX_free(md);
    return ok;
  }

 private:
  EVP_PKEY* key_;
};

inline std::string Base64UrlDecode(std::string_view in) {
  std::string b64(in);
  for (char& c : b64) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (b64.size() % 4 != 0) b64 += '=';
  std::string out(b64.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), int(b64.size()));
  if (n < 0) return {};
  size_t pad = 0;
  for (size_t i = b64.size(); i > 0 && b64[i - 1] == '='; --i) ++pad;
  out.resize(size_t(n) - pad);
  return out;
}

/// The decoded fields of a form body (the last value of each name).
inline std::map<std::string, std::string> Form(std::string_view body) {
  std::map<std::string, std::string> out;
  for (auto& [name, values] : ParseQuery(body)) out[name] = values.back();
  return out;
}

/// A JWT checked against `key`: its header and claims, or empty objects when the signature fails.
struct CheckedJwt {
  bool signature_ok = false;
  nlohmann::json header;
  nlohmann::json claims;
};
inline CheckedJwt CheckJwt(const TestKey& key, std::string_view jwt) {
  CheckedJwt out;
  size_t a = jwt.find('.');
  size_t b = jwt.find('.', a + 1);
  if (a == std::string_view::npos || b == std::string_view::npos) return out;
  out.signature_ok = key.Verifies(jwt.substr(0, b), Base64UrlDecode(jwt.substr(b + 1)));
  out.header = nlohmann::json::parse(Base64UrlDecode(jwt.substr(0, a)), nullptr, false);
  out.claims = nlohmann::json::parse(Base64UrlDecode(jwt.substr(a + 1, b - a - 1)), nullptr, false);
  return out;
}

/// A token endpoint: every request is recorded; `answer` decides the reply
/// (by default a fresh bearer token "tok-<n>" valid for an hour).
class TokenEndpoint {
 public:
  using Answer = std::function<bool(const Request&, tcp::socket&, int n)>;

  explicit TokenEndpoint(Answer answer = nullptr)
      : answer_(std::move(answer)), server_([this](const Request& r, tcp::socket& s) { return Serve(r, s); }) {}

  static bool Grant(tcp::socket& socket, int n, int expires_in = 3600) {
    nlohmann::json body = {{"access_token", "tok-" + std::to_string(n)}, {"expires_in", expires_in},
                           {"token_type", "Bearer"}};
    return Reply(socket, 200, body.dump(), {{"Content-Type", "application/json"}});
  }

  std::string Url(std::string_view path = "/token") const { return server_.Url() + std::string(path); }
  int Requests() const { return int(requests_.load()); }
  std::vector<Request> Seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  bool Serve(const Request& request, tcp::socket& socket) {
    const int n = int(++requests_);
    {
      std::lock_guard lock(mu_);
      seen_.push_back(request);
    }
    return answer_ ? answer_(request, socket, n) : Grant(socket, n);
  }

  Answer answer_;
  std::atomic<int> requests_{0};
  mutable std::mutex mu_;
  std::vector<Request> seen_;
  Upstream server_;
};

/// A directory of its own under the test temp dir, removed at the end.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> n{0};
    path_ = ::testing::TempDir() + "google_test_" + std::to_string(::getpid()) + "_" + std::to_string(n++);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }
  /// Writes `text` to `name` in the directory and returns the file's path.
  std::string Write(const std::string& name, const std::string& text) const {
    std::string file = path_ + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

 private:
  std::string path_;
};

inline std::string ServiceAccountFile(const TestKey& key, const std::string& token_uri) {
  return nlohmann::json{{"type", "service_account"},
                        {"project_id", "test-project"},
                        {"private_key_id", "key-1"},
                        {"private_key", key.PrivatePem()},
                        {"client_email", "robot@test-project.iam.gserviceaccount.com"},
                        {"client_id", "1234"},
                        {"token_uri", token_uri}}
      .dump();
}

inline constexpr const char* kRefreshToken = "refresh-secret-1/abc";
inline constexpr const char* kClientSecret = "client-secret-xyz";

inline std::string AuthorizedUserFile() {
  return nlohmann::json{{"type", "authorized_user"},
                        {"client_id", "client-1.apps.example"},
                        {"client_secret", kClientSecret},
                        {"refresh_token", kRefreshToken}}
      .dump();
}

/// Records every batchWrite it is sent; answers `status`.
class Collector {
 public:
  explicit Collector(int status = 200)
      : status_(status), server_([this](const Request& r, tcp::socket& s) {
          {
            std::lock_guard lock(mu_);
            targets_.emplace_back(r.target());
            authorizations_.emplace_back(r["Authorization"]);
            bodies_.push_back(nlohmann::json::parse(r.body(), nullptr, false));
          }
          return Reply(s, status_, status_ == 200 ? "{}" : R"({"error":{"code":500,"message":"backend"}})");
        }) {}

  std::string Url() const { return server_.Url(); }
  int Requests() const { return server_.Requests(); }
  std::vector<std::string> Targets() const {
    std::lock_guard lock(mu_);
    return targets_;
  }
  std::vector<std::string> Authorizations() const {
    std::lock_guard lock(mu_);
    return authorizations_;
  }
  /// Every span received, by display name.
  std::map<std::string, nlohmann::json> Spans() const {
    std::lock_guard lock(mu_);
    std::map<std::string, nlohmann::json> out;
    for (const auto& body : bodies_) {
      for (const auto& span : body.value("spans", nlohmann::json::array())) {
        out[span["displayName"]["value"].get<std::string>()] = span;
      }
    }
    return out;
  }
  /// Every span received, in order.
  std::vector<nlohmann::json> AllSpans() const {
    std::lock_guard lock(mu_);
    std::vector<nlohmann::json> out;
    for (const auto& body : bodies_) {
      for (const auto& span : body.value("spans", nlohmann::json::array())) out.push_back(span);
    }
    return out;
  }
  bool WaitForRequests(int n) const {
    for (int i = 0; i < 500 && Requests() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Requests() >= n;
  }

 private:
  int status_;
  mutable std::mutex mu_;
  std::vector<std::string> targets_;
  std::vector<std::string> authorizations_;
  std::vector<nlohmann::json> bodies_;
  Upstream server_;
};

}  // namespace quillmar::google_test
