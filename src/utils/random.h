#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmar::utils {

/// The MD5 digest of the bytes as 32 lowercase hexadecimal digits.
std::string Md5Hex(std::string_view data);

/// The first n (at most 32; larger n give 32) digits of Md5Hex of a random
/// integer from 0 to 999999 written in decimal. For short generated
/// identifiers: drawn from about a million values, so callers must not rely on
/// uniqueness. Safe from any number of threads.
std::string NewRandomSmall(size_t n);

}  // namespace quillmar::utils
