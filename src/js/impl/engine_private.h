#pragma once

// Shared between the engine host's own source files. Only forward declarations
// of engine types here: the engine's headers stay inside the .cpp files.

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/value.h"
#include "js/impl/engine.h"

struct JSContext;
class JSObject;
class JSString;
namespace JS {
class Value;
template <typename T>
class Handle;
template <typename T>
class MutableHandle;
}  // namespace JS

namespace quillmar::js::engine::impl {

/// Strict: a cycle fails the export. Lenient: a cycle becomes null (thrown
/// values, which must always come out).
enum class ExportMode { Strict, Lenient };

/// A system value in the engine. False with an exception pending.
bool ToEngine(JSContext* cx, const Value& v, JS::MutableHandle<JS::Value> out);
/// An engine value as a system value. An engine exception raised meanwhile (a
/// throwing getter) is taken and returned as the error.
Result<Value> FromEngine(JSContext* cx, JS::Handle<JS::Value> v, ExportMode mode);

/// A new engine string from UTF-8 (invalid sequences become U+FFFD). False with
/// an exception pending.
bool NewString(JSContext* cx, std::string_view text, JS::MutableHandle<JS::Value> out);
/// Defines `name` (UTF-8) on `obj` as an enumerable, writable data property.
/// False with an exception pending.
bool DefineMember(JSContext* cx, JS::Handle<JSObject*> obj, std::string_view name, JS::Handle<JS::Value> value);
/// Reads `name` (UTF-8) of `obj`. False with an exception pending.
bool GetMember(JSContext* cx, JS::Handle<JSObject*> obj, std::string_view name, JS::MutableHandle<JS::Value> out);
/// UTF-8 of an engine string; unpaired surrogates become U+FFFD.
std::string StringUtf8(JSContext* cx, JSString* str);
/// The engine's String(v) that never fails: a throwing conversion gives a fixed text.
std::string ValueText(JSContext* cx, JS::Handle<JS::Value> v);
/// Takes the pending exception (if any) and describes it as text; with `thrown`
/// set, also hands out the thrown value.
std::string TakeException(JSContext* cx, JS::MutableHandle<JS::Value>* thrown = nullptr);
/// The error of a failed engine call: the pending exception's text, or the
/// interrupt when none is pending.
Error TakeError(JSContext* cx);

/// Throws an engine error for a C++ exception caught at a native boundary.
bool ReportInternalError(JSContext* cx, const char* what);

/// Wraps an engine-facing native so that no C++ exception crosses into the engine.
template <bool (*Native)(JSContext*, unsigned, JS::Value*)>
bool Guarded(JSContext* cx, unsigned argc, JS::Value* vp) {
  try {
    return Native(cx, argc, vp);
  } catch (const std::exception& e) {
    return ReportInternalError(cx, e.what());
  } catch (...) {
    return ReportInternalError(cx, "unknown exception");
  }
}

/// Whether the innermost run on this context (or one around it) has been told
/// to stop; natives must then return false without an exception.
bool RunInterrupted(JSContext* cx);
/// Keeps a system function alive as long as the current run.
void KeepAlive(JSContext* cx, std::shared_ptr<const NativeFunction> fn);
/// Whether this thread still has room on its stack for one more level of a
/// recursive conversion.
bool StackRoomLeft();

/// The `console` object and the `util` module object of a run.
JSObject* NewConsole(JSContext* cx);
JSObject* NewUtil(JSContext* cx);
/// Writes one console line through the sink of the context's host.
void ConsoleWrite(JSContext* cx, bool err, std::string_view text);

/// The module system of one run: defines `require` on the global. Destroyed
/// with the run.
class ModuleSystem {
 public:
  virtual ~ModuleSystem() = default;
};
std::unique_ptr<ModuleSystem> InstallRequire(JSContext* cx, JS::Handle<JSObject*> global, const ModuleLoader& loader);

/// The first letter in upper case: how system records show their fields to scripts.
std::string ExportedName(std::string_view name);

}  // namespace quillmar::js::engine::impl
