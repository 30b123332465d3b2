#include "utils/random.h"

#include <openssl/evp.h>

#include <random>
#include <stdexcept>

namespace quillmar::utils {

namespace {

// One generator per thread: no lock, and no state shared between threads.
std::mt19937& Generator() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return generator;
}

}  // namespace

std::string Md5Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr) != 1 || size != 16) {
    // Only a crypto library without MD5 (a FIPS-only build) gets here.
    throw std::runtime_error("MD5 digest is not available");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(32);
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

std::string NewRandomSmall(size_t n) {
  std::uniform_int_distribution<int> draw(0, 999999);
  std::string hex = Md5Hex(std::to_string(draw(Generator())));
  if (n < hex.size()) hex.resize(n);
  return hex;
}

}  // namespace quillmar::utils
