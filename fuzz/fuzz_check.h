#pragma once

// Shared by the fuzz targets: a failed property ends the run like a crash, so
// libFuzzer stores the input that broke it.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quillmar::fuzz {

[[noreturn]] inline void Fail(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "property failed: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void Check(bool ok, std::string_view what, std::string_view detail = {}) {
  if (!ok) Fail(what, detail);
}

}  // namespace quillmar::fuzz
