// The script engine of a test binary, built on first use as main builds it and
// destroyed after the last test: the engine starts once per process.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "js/impl/engine.h"

namespace quillmar::test_support {

class ScriptHostEnvironment final : public ::testing::Environment {
 public:
  void TearDown() override { host.reset(); }
  std::unique_ptr<js::engine::Host> host = std::make_unique<js::engine::Host>();
};

inline js::engine::Host& ScriptHost() {
  static ScriptHostEnvironment* environment = [] {
    auto* made = new ScriptHostEnvironment();
    ::testing::AddGlobalTestEnvironment(made);  // owned by the test framework
    return made;
  }();
  return *environment->host;
}

}  // namespace quillmar::test_support
