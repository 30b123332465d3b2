// Helpers for tests that run scripts on the engine host directly.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "js/impl/engine.h"
#include "support/script_host.h"

namespace quillmar::js::testing_support {

using engine::CallArgs;
using engine::RunOptions;
using engine::RunResult;

// A compile error is recorded as a test failure here, and the caller gets a null program instead
// of a crash.
inline engine::ProgramPtr Compile(const std::string& text) {
  auto program = test_support::ScriptHost().CompileScript(text, "");
  EXPECT_TRUE(program.ok()) << program.error().Text();
  return program.ok() ? *program : nullptr;
}

/// Runs `text` with the given globals plus `out(value)`, which collects what the
/// script hands over.
class ScriptRun {
 public:
  explicit ScriptRun(std::string text) : text_(std::move(text)) {}

  ScriptRun& Global(std::string name, Value value) {
    options_.globals.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  ScriptRun& WithContext(Context ctx) {
    options_.ctx = std::move(ctx);
    return *this;
  }
  ScriptRun& Modules(engine::ModuleLoader loader) {
    options_.modules = std::move(loader);
    return *this;
  }

  // Adds `out` after the caller's globals, and the last of two globals with one name wins, so
  // `out` is the collector. The function captures `this`, so the object must stay in place while
  // the script runs. Each call appends another `out`, so use one object per run.
  RunResult Go() {
    options_.program = Compile(text_);
    options_.interrupt_value = Value(Map{{"Message", "javascript timeout"}});
    options_.globals.emplace_back("out", engine::Function("out", [this](CallArgs& args) -> Result<Value> {
                                    auto v = args.Export(0);
                                    if (!v.ok()) return v.error();
                                    // A value that cannot be exported is thrown into the script as
                                    // an error and is not collected.
                                    outputs.push_back(*v);
                                    return Value();
                                  }));
    if (!options_.program) return {};
    return test_support::ScriptHost().Run(options_);
  }

  /// The collected values as compact JSON, one per call of out().
  std::vector<std::string> Json() const {
    std::vector<std::string> out;
    for (const auto& v : outputs) {
      auto text = json::Marshal(v);
      // A value JSON cannot express shows up as its error text in angle brackets, so positions
      // still match the calls of out().
      out.push_back(text.ok() ? *text : "<" + text.error().Text() + ">");
    }
    return out;
  }

  // Kept as values so that tests can check types that JSON would blur, such as integer against
  // double.
  std::vector<Value> outputs;

 private:
  std::string text_;
  RunOptions options_;
};

/// Collects console lines while alive.
class ConsoleCapture {
 public:
  // The host has a single console sink, which the destructor resets to empty, so two captures must
  // not overlap.
  ConsoleCapture() {
    test_support::ScriptHost().SetConsoleSink([this](bool err, std::string_view text) {
      std::lock_guard lock(mu_);
      (err ? err_ : out_).emplace_back(text);
    });
  }
  ~ConsoleCapture() { test_support::ScriptHost().SetConsoleSink({}); }
  std::vector<std::string> Out() {
    // The lock covers the copy, so the caller gets a snapshot that later console lines cannot
    // change.
    std::lock_guard lock(mu_);
    return out_;
  }
  std::vector<std::string> Err() {
    std::lock_guard lock(mu_);
    return err_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> out_;
  std::vector<std::string> err_;
};

}  // namespace quillmar::js::testing_support
