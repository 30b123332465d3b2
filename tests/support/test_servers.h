// The addresses of the test servers started by `eval "$(scripts/services.sh up)"`,
// and names that keep concurrent test processes apart on them.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace quillmar::test_support {

/// The value of a variable the test cannot do without; a missing one fails the test.
inline std::optional<std::string> RequiredEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    ADD_FAILURE() << name << " is not set. Start the test servers and load their settings first:\n"
                  << "  eval \"$(scripts/services.sh up)\"";
    return std::nullopt;
  }
  return std::string(value);
}

/// A name no other test process uses at the same time (tables, schemas, directories).
inline std::string UniqueName(std::string_view prefix) {
  static std::random_device rd;
  return fmt::format("{}_{}_{:08x}", prefix, getpid(), rd());
}

}  // namespace quillmar::test_support
