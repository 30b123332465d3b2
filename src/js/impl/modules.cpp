// CommonJS modules for scripts: `require` with Node's resolution rules over the
// run's module loader. Every run gets its own module registry.

#include <fmt/format.h>
#include <js/CallAndConstruct.h>
#include <js/CompilationAndEvaluation.h>
#include <js/CompileOptions.h>
#include <js/JSON.h>
#include <js/PropertyAndElement.h>
#include <js/SourceText.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include <optional>
#include <string>
#include <vector>

#include "js/impl/engine_private.h"

namespace quillmar::js::engine::impl {

namespace {

// Gives scripts a CommonJS require. A call goes from the native function to a Resolver, which
// turns the id into normalised paths, tries each candidate against the module cache and then the
// loader, and evaluates what it finds as JSON or as a wrapped script. A script receives its own
// require bound to its directory, so nested calls take the same route again. They share the module
// system with its loader and cache; the functions hold only a raw pointer to it, so it must live
// as long as scripts can call them.
constexpr const char* kWrapperStart = "(function (exports, require, module, __filename, __dirname) {";
// The line break keeps a source that ends in a line comment from swallowing the closing brace. The
// opening part has no line break, so line numbers in the script stay those of its file.
constexpr const char* kWrapperEnd = "\n})";

class ModuleSystemImpl final : public ModuleSystem {
 public:
  // The cache starts out null; InstallRequire must give it an object before the first lookup.
  ModuleSystemImpl(JSContext* cx, ModuleLoader loader) : loader(std::move(loader)), cache(cx) {}
  ModuleLoader loader;
  // Normalised path -> module object, for this run only.
  JS::PersistentRootedObject cache;
};

// Joins and normalises slash-separated paths below a virtual root; nullopt when
// the path would leave the root.
std::optional<std::string> Clean(std::string_view dir, std::string_view rel) {
  // Holds the segments kept so far. Clean("a/b", "../c") collects a and b, drops b, adds c and
  // returns "a/c"; Clean("a", "../../c") runs out of segments and returns nullopt.
  std::vector<std::string> parts;
  auto push = [&](std::string_view path) {
    size_t start = 0;
    // The last segment sets start to one past the size, which ends the loop. An empty path or a
    // trailing slash yields one empty segment, which is skipped below.
    while (start <= path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string_view::npos) end = path.size();
      std::string_view part = path.substr(start, end - start);
      start = end + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (parts.empty()) return false;
        parts.pop_back();
        continue;
      }
      parts.emplace_back(part);
    }
    return true;
  };
  // A path with a leading slash starts at the virtual root, so the directory is left out.
  if (!rel.starts_with('/') && !push(dir)) return std::nullopt;
  if (!push(rel)) return std::nullopt;
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// "a/b.js" gives "a"; "b.js" has no slash and gives the empty string, which stands for the root.
std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// Declared early because loading a script needs a new require, whose native function in turn needs
// the Resolver.
JSObject* NewRequire(JSContext* cx, ModuleSystemImpl* system, std::string_view dir);

// Returns false so that callers can report and fail in one statement. Passing the text through
// "%s" keeps percent signs in it from being read as format directives.
bool ThrowText(JSContext* cx, const std::string& text) {
  JS_ReportErrorUTF8(cx, "%s", text.c_str());
  return false;
}

class Resolver {
 public:
  Resolver(JSContext* cx, ModuleSystemImpl* system) : cx_(cx), system_(system) {}

  // Loads the module at `path` if it exists. False with an exception pending on
  // failure; `found` tells whether the path existed.
  bool TryFile(const std::string& path, bool& found, JS::MutableHandleValue exports) {
    found = false;
    // The empty path is the root directory itself, which cannot be a file.
    if (path.empty()) return true;
    JS::RootedValue cached(cx_);
    if (!CacheGet(path, &cached)) return false;
    // The module may still be running: in a cycle the caller gets the exports as filled so far.
    // The property is read afresh, so a replaced module.exports is seen.
    if (cached.isObject()) {
      found = true;
      JS::RootedObject module(cx_, &cached.toObject());
      return JS_GetProperty(cx_, module, "exports", exports);
    }
    Result<std::string> source = system_->loader(path);
    if (!source.ok()) {
      // A missing file is no failure; true with found still false lets the caller try its next
      // candidate.
      if (IsModuleFileDoesNotExist(source.error())) return true;
      return ThrowText(cx_, source.error().Text());
    }
    found = true;
    // Only this suffix selects JSON; a file with another extension or none is run as a script.
    if (path.ends_with(".json")) return LoadJson(path, *source, exports);
    return LoadScript(path, *source, exports);
  }

  bool TryAsFile(const std::string& path, bool& found, JS::MutableHandleValue exports) {
    // The exact name wins: "lib/a" is tried as "lib/a", then "lib/a.js", then "lib/a.json".
    for (const char* ext : {"", ".js", ".json"}) {
      if (!TryFile(path + ext, found, exports)) return false;
      if (found) return true;
    }
    return true;
  }

  bool TryIndex(const std::string& path, bool& found, JS::MutableHandleValue exports) {
    std::string prefix = path.empty() ? "" : path + "/";
    for (const char* index : {"index.js", "index.json"}) {
      if (!TryFile(prefix + index, found, exports)) return false;
      if (found) return true;
    }
    return true;
  }

  bool TryAsDirectory(const std::string& path, bool& found, JS::MutableHandleValue exports) {
    found = false;
    std::string prefix = path.empty() ? "" : path + "/";
    Result<std::string> package = system_->loader(prefix + "package.json");
    if (package.ok()) {
      // With path "node_modules/x" and main "./lib", this tries "node_modules/x/lib" as a file,
      // then its index files, and last the index files of "node_modules/x". An unusable
      // package.json gives an empty main and goes straight to that last step.
      std::string main = MainOf(*package);
      if (!main.empty()) {
        if (auto target = Clean(path, main)) {
          if (!TryAsFile(*target, found, exports)) return false;
          if (found) return true;
          if (!TryIndex(*target, found, exports)) return false;
          if (found) return true;
        }
      }
    } else if (!IsModuleFileDoesNotExist(package.error())) {
      return ThrowText(cx_, package.error().Text());
    }
    return TryIndex(path, found, exports);
  }

  bool Require(const std::string& id, const std::string& dir, JS::MutableHandleValue exports) {
    // These two names come before any package of the same name and bypass the module cache.
    if (id == "console" || id == "util") {
      JSObject* core = id == "console" ? NewConsole(cx_) : NewUtil(cx_);
      if (core == nullptr) return false;
      exports.setObject(*core);
      return true;
    }
    bool found = false;
    const bool relative = id.starts_with("./") || id.starts_with("../") || id == "." || id == ".." ||
                          id.starts_with("/");
    if (relative) {
      // A path that would leave the root is not looked up and ends in the "Cannot find module"
      // error below.
      if (auto path = Clean(dir, id)) {
        if (!TryAsFile(*path, found, exports)) return false;
        if (!found && !TryAsDirectory(*path, found, exports)) return false;
      }
    } else if (!id.empty()) {
      // Bare names: node_modules of the requiring directory and of each one above it.
      std::optional<std::string> current = dir;
      while (current && !found) {
        if (auto path = Clean(*current, "node_modules/" + id)) {
          if (!TryAsFile(*path, found, exports)) return false;
          if (!found && !TryAsDirectory(*path, found, exports)) return false;
        }
        // The root has now been searched. DirName of an empty path is empty again, so without this
        // stop the loop would not end.
        if (current->empty()) break;
        current = DirName(*current);
      }
    }
    if (!found) return ThrowText(cx_, fmt::format("Cannot find module '{}'", id));
    return true;
  }

 private:
  bool CacheGet(const std::string& path, JS::MutableHandleValue out) {
    JS::RootedObject cache(cx_, system_->cache);
    return GetMember(cx_, cache, path, out);
  }

  bool CacheSet(const std::string& path, JS::HandleObject module) {
    JS::RootedObject cache(cx_, system_->cache);
    JS::RootedValue value(cx_, JS::ObjectValue(*module));
    return DefineMember(cx_, cache, path, value);
  }

  // Returns the empty string for text that is not valid JSON, not an object or without a string
  // "main". Exceptions are cleared on these ways out, because the lookup goes on and a pending one
  // would disturb later engine calls.
  std::string MainOf(const std::string& package_json) {
    JS::RootedValue text(cx_);
    if (!NewString(cx_, package_json, &text)) {
      JS_ClearPendingException(cx_);
      return {};
    }
    JS::RootedString str(cx_, text.toString());
    JS::RootedValue parsed(cx_);
    JS::RootedValue main(cx_);
    if (!JS_ParseJSON(cx_, str, &parsed) || !parsed.isObject()) {
      JS_ClearPendingException(cx_);
      return {};
    }
    JS::RootedObject obj(cx_, &parsed.toObject());
    if (!JS_GetProperty(cx_, obj, "main", &main) || !main.isString()) {
      JS_ClearPendingException(cx_);
      return {};
    }
    return StringUtf8(cx_, main.toString());
  }

  bool NewModule(const std::string& path, JS::MutableHandleObject module, JS::MutableHandleObject exports) {
    module.set(JS_NewPlainObject(cx_));
    exports.set(JS_NewPlainObject(cx_));
    if (!module || !exports) return false;
    JS::RootedValue v(cx_, JS::ObjectValue(*exports));
    if (!JS_DefineProperty(cx_, module, "exports", v, JSPROP_ENUMERATE)) return false;
    if (!NewString(cx_, path, &v) || !JS_DefineProperty(cx_, module, "id", v, JSPROP_ENUMERATE) ||
        !JS_DefineProperty(cx_, module, "filename", v, JSPROP_ENUMERATE)) {
      return false;
    }
    v.setBoolean(false);
    if (!JS_DefineProperty(cx_, module, "loaded", v, JSPROP_ENUMERATE)) return false;
    // The entry is made before the module's code runs, so that a module required again during its
    // own loading is found instead of loaded a second time.
    return CacheSet(path, module);
  }

  bool LoadJson(const std::string& path, const std::string& source, JS::MutableHandleValue exports) {
    JS::RootedObject module(cx_);
    JS::RootedObject initial(cx_);
    if (!NewModule(path, &module, &initial)) return false;
    JS::RootedValue text(cx_);
    if (!NewString(cx_, source, &text)) return false;
    JS::RootedString str(cx_, text.toString());
    if (!JS_ParseJSON(cx_, str, exports)) return false;
    // Keeps the parsed value, which need not be an object, so that a later cache hit returns the
    // same one.
    return JS_SetProperty(cx_, module, "exports", exports);
  }

  bool LoadScript(const std::string& path, const std::string& source, JS::MutableHandleValue exports) {
    JS::RootedObject module(cx_);
    JS::RootedObject initial(cx_);
    if (!NewModule(path, &module, &initial)) return false;
    std::string wrapped = kWrapperStart + source + kWrapperEnd;
    JS::CompileOptions options(cx_);
    options.setFileAndLine(path.c_str(), 1);
    JS::SourceText<mozilla::Utf8Unit> text;
    // Borrowed means the engine reads the buffer without owning it, so the wrapped string must
    // stay alive and unchanged until evaluation is done.
    if (!text.init(cx_, wrapped.data(), wrapped.size(), JS::SourceOwnership::Borrowed)) return false;
    JS::RootedValue fn(cx_);
    // This only yields the wrapper function; the module's own code runs in the call further down.
    if (!JS::Evaluate(cx_, options, text, &fn)) return false;
    std::string dir = DirName(path);
    JS::RootedObject require(cx_, NewRequire(cx_, system_, dir));
    if (!require) return false;
    JS::RootedValue filename(cx_);
    JS::RootedValue dirname(cx_);
    if (!NewString(cx_, path, &filename) || !NewString(cx_, dir, &dirname)) return false;
    JS::RootedValueArray<5> args(cx_);
    // The exports argument, module.exports and this begin as one object, so properties set through
    // one show in the others.
    args[0].setObject(*initial);
    args[1].setObject(*require);
    args[2].setObject(*module);
    args[3].set(filename);
    args[4].set(dirname);
    JS::RootedValue this_value(cx_, JS::ObjectValue(*initial));
    JS::RootedValue ignored(cx_);
    if (!JS::Call(cx_, this_value, fn, args, &ignored)) return false;
    JS::RootedValue loaded(cx_, JS::TrueValue());
    if (!JS_SetProperty(cx_, module, "loaded", loaded)) return false;
    // Read back from the module, since the script may have assigned a new value to module.exports.
    return JS_GetProperty(cx_, module, "exports", exports);
  }

  JSContext* cx_;
  ModuleSystemImpl* system_;
};

// Reserved slot 0 holds the module system and slot 1 the directory that relative ids start from;
// NewRequire fills both. The id is not converted, so require(5) throws.
bool RequireNative(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  auto* system = static_cast<ModuleSystemImpl*>(::js::GetFunctionNativeReserved(&args.callee(), 0).toPrivate());
  const JS::Value& dir_value = ::js::GetFunctionNativeReserved(&args.callee(), 1);
  std::string dir = dir_value.isString() ? StringUtf8(cx, dir_value.toString()) : std::string();
  if (!args.get(0).isString()) return ThrowText(cx, "TypeError: the module name given to require must be a string");
  std::string id = StringUtf8(cx, args[0].toString());
  Resolver resolver(cx, system);
  return resolver.Require(id, dir, args.rval());
}

JSObject* NewRequire(JSContext* cx, ModuleSystemImpl* system, std::string_view dir) {
  JSFunction* fun = ::js::NewFunctionWithReserved(cx, Guarded<RequireNative>, 1, 0, "require");
  if (fun == nullptr) return nullptr;
  // Rooted before the string is made, because an allocation can start a garbage collection.
  JS::RootedObject obj(cx, JS_GetFunctionObject(fun));
  JS::RootedValue dir_value(cx);
  if (!NewString(cx, dir, &dir_value)) return nullptr;
  ::js::SetFunctionNativeReserved(obj, 0, JS::PrivateValue(system));
  ::js::SetFunctionNativeReserved(obj, 1, dir_value);
  return obj;
}

}  // namespace

// Returns null when a step fails. On success the caller owns the system and must keep it while the
// installed functions can still be called.
std::unique_ptr<ModuleSystem> InstallRequire(JSContext* cx, JS::HandleObject global, const ModuleLoader& loader) {
  auto system = std::make_unique<ModuleSystemImpl>(cx, loader);
  system->cache = JS_NewPlainObject(cx);
  if (!system->cache) return nullptr;
  // The empty directory makes the global require resolve relative ids from the root.
  JS::RootedObject require(cx, NewRequire(cx, system.get(), ""));
  if (!require) return nullptr;
  JS::RootedValue value(cx, JS::ObjectValue(*require));
  if (!JS_DefineProperty(cx, global, "require", value, JSPROP_ENUMERATE)) return nullptr;
  return system;
}

}  // namespace quillmar::js::engine::impl
