#pragma once

// The ECMAScript engine host. Only src/js/impl/*.cpp see the engine's own
// headers; everything else talks to the engine through this file.
//
// Threads: every thread that runs a script gets one engine context of its own,
// created on first use and destroyed when the thread ends (the host's threads
// end before the engine is stopped). Each run gets a fresh
// global object; programs are compiled once (on a compiler thread of the host)
// and instantiated into any number of runs on any thread. A script may run
// another script on the same thread (a nested run): the inner run gets its own
// global on the same context.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/fiber.h"
#include "common/value.h"
#include "interfaces/app_modules.h"
#include "interfaces/script_value.h"

namespace quillmar::js::engine {

/// A compiled script: immutable and shared by any number of runs on any thread.
class Program {
 public:
  virtual ~Program() = default;
  virtual const std::string& Name() const = 0;
};
using ProgramPtr = std::shared_ptr<const Program>;

/// The arguments of one call of a native function. Valid during the call only.
class CallArgs {
 public:
  virtual ~CallArgs() = default;
  virtual size_t Length() const = 0;
  /// Arguments that were not passed read as undefined.
  virtual bool IsUndefined(size_t i) const = 0;
  /// The argument as a system value (see Export rules in convert.cpp): objects
  /// become maps, arrays lists, integral numbers int64, functions FunctionValue.
  /// A cyclic or too deeply nested structure fails with a clear text.
  virtual Result<Value> Export(size_t i) const = 0;
  /// The engine's own conversion to text (String(x)); undefined gives "undefined".
  virtual Result<std::string> ToText(size_t i) const = 0;
  /// The engine's own conversion to a number (Number(x)).
  virtual Result<double> ToNumber(size_t i) const = 0;
};

/// A function implemented by the system, placed into a script as a value: a
/// Value holding one becomes a callable function, also inside maps and lists.
/// The result is converted into the engine; an error is thrown into the script
/// (as the value of a ThrownValue, else as an Error object with the error's text).
class NativeFunction final : public NativeObject, public std::enable_shared_from_this<NativeFunction> {
 public:
  using Fn = std::function<Result<Value>(CallArgs& args)>;
  NativeFunction(std::string name, Fn fn, std::function<Value()> pure = {})
      : Name(std::move(name)), Call(std::move(fn)), Pure(std::move(pure)) {}

  std::string Name;
  Fn Call;
  std::string JsonUnsupported() const override { return "json: unsupported type: function " + Name; }
  /// Set only for functions that take nothing and give text or bytes without
  /// needing the engine (uuid): exported values holding the function uncalled
  /// can then be cleaned up outside the run (DereferenceEngineValue).
  std::function<Value()> Pure;
};

/// A Value holding a new NativeFunction.
Value Function(std::string name, NativeFunction::Fn fn, std::function<Value()> pure = {});

/// A function value exported from a script. Written to JSON it is refused with
/// a clear error; converted back into a script it is the same system
/// function again, or undefined when it was the script's own.
class FunctionValue final : public NativeObject {
 public:
  FunctionValue(std::string name, std::shared_ptr<const NativeFunction> native)
      : Name(std::move(name)), Native(std::move(native)) {}
  std::string JsonUnsupported() const override {
    return "json: unsupported type: function " + (Name.empty() ? std::string("(anonymous)") : Name);
  }
  std::string Name;
  /// The system function behind it; null for a function the script defined.
  std::shared_ptr<const NativeFunction> Native;
};


/// The error a native function returns to throw a value into the script unchanged.
class ThrownValue final : public ErrorImpl {
 public:
  ThrownValue(Value value, std::string text) : value_(std::move(value)), text_(std::move(text)) {}
  std::string Text() const override { return text_; }
  const Value& Thrown() const { return value_; }

 private:
  Value value_;
  std::string text_;
};
Error Throw(Value value, std::string text);

/// Offered by system objects that show scripts a value of their own making
/// (for example a response record with accessor functions).
class EngineObjectInterface {
 public:
  virtual ~EngineObjectInterface() = default;
  virtual Value EngineValue() const = 0;
};

/// A plain object whose own properties are set in the order given. Setting one
/// runs under the engine's exception guard: a failure is logged as one line,
/// `Step` followed by the engine's exception text, and the rest are still set.
class ScriptObject final : public NativeObject {
 public:
  using Members = std::vector<std::pair<std::string, Value>>;
  ScriptObject(std::string step, Members members) : Step(std::move(step)), Properties(std::move(members)) {}
  Value Export() const override;

  std::string Step;
  Members Properties;
};

/// The engine's side of EnginePrepareDataInterface: functions and ordered
/// objects for results that make their own script value. Stateless.
class ScriptValues final : public interfaces::ScriptEngineInterface {
 public:
  Value Function(std::string name, std::function<Value()> fn) const override;
  Value Object(std::string step, std::vector<std::pair<std::string, Value>> members) const override;
};

/// Reads a module's source by its normalised slash-separated path. A path it
/// does not have must fail with ModuleFileDoesNotExist() so that the module
/// system tries its next candidate; any other error fails the require.
using ModuleLoader = std::function<Result<std::string>(std::string_view path)>;
Error ModuleFileDoesNotExist();
bool IsModuleFileDoesNotExist(const Error& err);

/// How the console writes its lines (tests replace it). `err` selects standard
/// error (warn, error) over standard output (log, info, debug). The default
/// writes the date-and-time prefix and the text as one line.
using ConsoleSink = std::function<void(bool err, std::string_view text)>;

/// The process's resident memory now, in bytes.
size_t ResidentMemory();

struct RunOptions {
  ProgramPtr program;
  /// Installed in order as plain writable globals. A NativeFunction value
  /// becomes a function, a map an object, and so on.
  std::vector<std::pair<std::string, Value>> globals;
  /// The run is interrupted 100 ms before the deadline, or when `ctx` is
  /// cancelled. A context without deadline sets no time limit.
  Context ctx = Context::Background();
  /// What the run reports as the thrown value when it was interrupted.
  Value interrupt_value;
  /// When set, `require` resolves CommonJS modules through it (modules are
  /// loaded afresh for every run). When empty there is no `require`.
  ModuleLoader modules;
  bool console = true;
};

struct RunResult {
  enum class Outcome { Completed, Thrown, Interrupted, Failed };
  Outcome outcome = Outcome::Failed;
  /// Thrown: the thrown value exported (a cycle becomes null); Interrupted:
  /// the interrupt value. Absent otherwise.
  std::optional<Value> thrown;
  /// For a failed run: the thrown value's text with its source position, the
  /// interrupt's text or the engine's error.
  std::string error_text;
  bool ok() const { return outcome == Outcome::Completed; }
};

/// The script engine of the process, built once by main before the script
/// family and handed to it by reference; at most one lives in a process, and
/// none after it (the engine cannot be started twice). It owns the compiler
/// thread, the memory watchdog, the threads script runs are handed to and the
/// engine context of each of them. Thread-safe.
///
/// Shutdown (also run by the destructor) interrupts every running script,
/// refuses new runs and compilations, and joins its threads. The destructor
/// then stops the compiler and the engine itself. Programs may outlive the
/// host; released afterwards they leave their compiled code to the process.
class Host final : public interfaces::ShutdownInterface {
 public:
  Host();
  ~Host() override;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  /// Compiles the whole text as one script (not a module) in strict mode.
  /// Blocks while the compiler thread works. A syntax error comes back as the
  /// engine's message with its position.
  Result<ProgramPtr> CompileScript(std::string_view source, std::string_view name);

  /// Runs a program on a fresh global of this thread's context, or, from a
  /// request coroutine, of a script thread's. Blocks (suspends the coroutine)
  /// until the script has ended. Re-entrant: a native function may start a
  /// nested run.
  RunResult Run(const RunOptions& options);

  /// The script threads; they also run what scripts start concurrently
  /// (runMulti items, the builder's fetch and count).
  fiber::ThreadPool& Threads();

  void SetConsoleSink(ConsoleSink sink);

  /// The resident memory of the process above which every running script is
  /// stopped: its run fails with "javascript memory limit exceeded". The
  /// engine's own heap limit does not cover the buffers that objects own
  /// (array elements, long strings), so without this one script could take
  /// all the memory there is. Default: three quarters of the machine's
  /// memory, or of the control group's limit when that is lower. 0 turns the
  /// check off.
  void SetMemoryCeiling(size_t bytes);
  size_t MemoryCeiling() const;

  Error Shutdown() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

/// How many nested calls a script gets before it fails with the engine's
/// too-much-recursion error: the native stack budget of one run.
inline constexpr size_t kScriptStackBudget = 320 * 1024;

}  // namespace quillmar::js::engine
