// Values crossing between the system and the engine, and the system's native
// functions as seen from scripts.

#include <fmt/format.h>
#include <js/Array.h>
#include <js/BigInt.h>
#include <js/CharacterEncoding.h>
#include <js/Class.h>
#include <js/Conversions.h>
#include <js/Date.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/String.h>
#include <js/Symbol.h>
#include <js/experimental/TypedData.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>

#include "common/int_literal.h"
#include "common/log.h"
#include "js/impl/engine.h"
#include "js/impl/engine_private.h"

namespace quillmar::js::engine::impl {

namespace {

// Arrays longer than this are refused rather than copied element by element.
constexpr uint32_t kMaxExportedArrayLength = 10'000'000;

// Replaces every byte that is not part of valid UTF-8 with U+FFFD.
std::string ValidUtf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    auto c = static_cast<unsigned char>(in[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      n = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 4;
      cp = c & 0x07;
    }
    // A stray continuation byte, or a lead of 0xF8 and above, leaves n at 0 and fails here. So
    // does a sequence cut off by the end of the input, before any byte past the end is read.
    bool ok = n > 0 && i + n <= in.size();
    for (size_t k = 1; ok && k < n; ++k) {
      auto cc = static_cast<unsigned char>(in[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok) {
      // Rejects overlong forms, values past 0x10FFFF and surrogates. For example, E2 82 AC builds
      // 0x2, 0x82, 0x20AC and passes, while C0 80 builds 0 in two bytes and fails.
      ok = !((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
             (cp >= 0xD800 && cp <= 0xDFFF));
    }
    if (ok) {
      out.append(in.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      // Only the lead byte is skipped, so the bytes after it are judged again on their own: C0 80
      // gives two replacement characters, and a valid character right after a broken lead
      // survives.
      ++i;
    }
  }
  return out;
}

// Expects a finite time, since the value is cast to integers. Rounding down rather than toward
// zero keeps the milliseconds non-negative before 1970: -1 gives second -1 and 999 ms, so
// 1969-12-31T23:59:59.999Z.
std::string IsoTime(double millis) {
  double seconds_d = std::floor(millis / 1000.0);
  auto ms = static_cast<int>(millis - seconds_d * 1000.0);
  auto seconds = static_cast<std::time_t>(seconds_d);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

// Gives a key as text for the exported map. Index keys arrive as integers, so key 7 becomes "7". A
// failed conversion yields an empty name and leaves no exception pending.
std::string IdText(JSContext* cx, JS::HandleId id) {
  JS::RootedValue v(cx);
  if (!JS_IdToValue(cx, id, &v)) {
    JS_ClearPendingException(cx);
    return {};
  }
  if (v.isString()) return StringUtf8(cx, v.toString());
  if (v.isInt32()) return std::to_string(v.toInt32());
  return ValueText(cx, v);
}

// The property key of a UTF-8 name. False with an exception pending.
bool NameId(JSContext* cx, std::string_view name, JS::MutableHandleId id) {
  JS::RootedValue key(cx);
  if (!NewString(cx, name, &key)) return false;
  JS::RootedString key_string(cx, key.toString());
  return JS_StringToId(cx, key_string, id);
}

// Declared ahead of its definition because the exporter recognises system functions by this entry
// point, and NewFunction creates them with the same one.
bool TrampolineImpl(JSContext* cx, unsigned argc, JS::Value* vp);
constexpr auto kTrampoline = Guarded<TrampolineImpl>;

// Turns one engine value into a Value by recursion: Export handles primitives, Object guards
// against cycles and depth, and ObjectBody and Array call Export again for members. An error
// anywhere inside abandons the whole export.
class Exporter {
 public:
  Exporter(JSContext* cx, ExportMode mode) : cx_(cx), mode_(mode), path_(cx) {}

  Result<Value> Export(JS::HandleValue v) {
    if (v.isUndefined() || v.isNull()) return Value();
    if (v.isBoolean()) return Value(v.toBoolean());
    // Must come before the general number test, which is true for int32 values as well.
    if (v.isInt32()) return Value(static_cast<int64_t>(v.toInt32()));
    if (v.isNumber()) return Number(v.toNumber());
    if (v.isString()) return Value(StringUtf8(cx_, v.toString()));
    // A BigInt that fits 64 signed bits becomes an integer and a larger one becomes decimal text:
    // 9223372036854775807 stays a number, 9223372036854775808 turns into a string.
    if (v.isBigInt()) {
      int64_t n = 0;
      if (JS::BigIntFits(v.toBigInt(), &n)) return Value(n);
      return Value(ValueText(cx_, v));
    }
    if (v.isSymbol()) return Value();
    if (!v.isObject()) return Value();
    JS::RootedObject obj(cx_, &v.toObject());
    return Object(obj);
  }

 private:
  static Value Number(double d) {
    // Integral numbers become 64-bit integers; -0 is integral too.
    int64_t i = 0;
    if (ExactInt64(d, i)) return Value(i);
    return Value(d);
  }

  Error Failed() { return TakeError(cx_); }

  Result<Value> Object(JS::HandleObject obj) {
    // Functions are leaves: their properties are not walked, so they need no place on the path.
    if (JS_ObjectIsFunction(obj)) return Function(obj);
    // The path holds only the objects being exported right now, not all those seen. An object
    // reached twice side by side, as in {a: o, b: o}, is therefore exported twice, and only a
    // reference back to an ancestor counts as a cycle.
    for (JSObject* seen : path_) {
      if (seen == obj) {
        if (mode_ == ExportMode::Lenient) return Value();
        return errors::New("cannot export a cyclic object: a value refers to itself");
      }
    }
    // Nesting past the limit every other reader of outside data keeps: the value
    // goes on to writers and binders that walk it recursively.
    if (!StackRoomLeft() || path_.length() >= static_cast<size_t>(kMaxValueDepth)) {
      return errors::New("cannot export an object nested more than " + std::to_string(kMaxValueDepth) + " levels");
    }
    // The push and pop must stay paired. ObjectBody has many early returns, so its result is held
    // until the pop has run; otherwise a finished object would look like an ancestor of its
    // siblings.
    if (!path_.append(obj)) return Failed();
    Result<Value> out = ObjectBody(obj);
    path_.popBack();
    return out;
  }

  // Keeps the function's name, empty if it has none, and for a system function also the native
  // object behind it, so that Convert can turn it back into a callable. A function written in
  // script has no native part and converts back to undefined.
  Result<Value> Function(JS::HandleObject obj) {
    std::string name;
    if (JSString* id = JS_GetFunctionId(JS_GetObjectFunction(obj))) name = StringUtf8(cx_, id);
    std::shared_ptr<const NativeFunction> native;
    if (JS_IsNativeFunction(obj, kTrampoline)) {
      const JS::Value& slot = ::js::GetFunctionNativeReserved(obj, 0);
      if (!slot.isUndefined()) {
        // The slot holds a bare pointer stored by NewFunction. Shared ownership is recovered from
        // the object itself, so the exported value can keep it alive independently of the engine.
        native = static_cast<const NativeFunction*>(slot.toPrivate())->shared_from_this();
      }
    }
    return Value(NativePtr(std::make_shared<FunctionValue>(std::move(name), std::move(native))));
  }

  Result<Value> ObjectBody(JS::HandleObject obj) {
    ::js::ESClass cls = ::js::ESClass::Other;
    if (!JS::GetBuiltinClass(cx_, obj, &cls)) return Failed();
    switch (cls) {
      case ::js::ESClass::Array: return Array(obj);
      case ::js::ESClass::Date: {
        double millis = 0;
        if (!::js::DateGetMsecSinceEpoch(cx_, obj, &millis)) return Failed();
        // An invalid date has NaN as its time and becomes null, which also keeps it away from the
        // integer casts in IsoTime.
        if (!std::isfinite(millis)) return Value();
        return Value(IsoTime(millis));
      }
      case ::js::ESClass::String:
      case ::js::ESClass::Number:
      case ::js::ESClass::Boolean:
      case ::js::ESClass::BigInt: {
        // Boxed primitives are unwrapped by calling valueOf, which a script can override. The box
        // is still on the path, so a valueOf that returns the box itself is caught as a cycle
        // instead of recursing on.
        JS::RootedValue unboxed(cx_);
        if (!JS_CallFunctionName(cx_, obj, "valueOf", JS::HandleValueArray::empty(), &unboxed)) return Failed();
        return Export(unboxed);
      }
      default: break;
    }
    if (JS_IsUint8Array(obj)) {
      // The data pointer leads into storage the collector may move, so nothing may allocate in the
      // engine between fetching it and copying the bytes.
      JS::AutoCheckCannotGC nogc;
      bool shared = false;
      size_t length = 0;
      uint8_t* data = nullptr;
      ::js::GetArrayBufferViewLengthAndData(obj, &length, &shared, &data);
      return Value(Bytes{std::string(reinterpret_cast<const char*>(data), length)});
    }
    JS::RootedIdVector ids(cx_);
    // Takes the object's own enumerable string keys. Objects of classes not handled above end up
    // here too, so a script Map without extra properties exports as an empty map.
    if (!::js::GetPropertyKeys(cx_, obj, JSITER_OWNONLY, &ids)) return Failed();
    std::vector<Map::Entry> entries;
    entries.reserve(ids.length());
    JS::RootedId id(cx_);
    JS::RootedValue member(cx_);
    for (size_t i = 0; i < ids.length(); ++i) {
      id = ids[i];
      // Reading a member can run a getter, so it can throw, and the script's error then becomes
      // the result of the export.
      if (!JS_GetPropertyById(cx_, obj, id, &member)) return Failed();
      Result<Value> exported = Export(member);
      if (!exported.ok()) return exported.error();
      entries.emplace_back(IdText(cx_, id), std::move(exported).value());
    }
    return Value(Map::FromUnsorted(std::move(entries)));
  }

  Result<Value> Array(JS::HandleObject obj) {
    uint32_t length = 0;
    if (!JS::GetArrayLength(cx_, obj, &length)) return Failed();
    // Checked before reserving memory, because a script can set a huge length without storing any
    // elements. Holes are read like ordinary elements, so [1,,3] normally exports as 1, null, 3.
    if (length > kMaxExportedArrayLength) return errors::New(fmt::format("cannot export an array of {} elements", length));
    List out;
    out.reserve(length);
    JS::RootedValue element(cx_);
    for (uint32_t i = 0; i < length; ++i) {
      if (!JS_GetElement(cx_, obj, i, &element)) return Failed();
      Result<Value> exported = Export(element);
      if (!exported.ok()) return exported.error();
      out.push_back(std::move(exported).value());
    }
    return Value(std::move(out));
  }

  JSContext* cx_;
  ExportMode mode_;
  // Rooted so that the collector keeps these objects alive and updates the pointers when it moves
  // them; the identity comparison in Object depends on that.
  JS::RootedVector<JSObject*> path_;
};

// Wraps a native function in a new engine function on each call, so converting the same one twice
// gives two objects that are not === in script.
bool NewFunction(JSContext* cx, const std::shared_ptr<const NativeFunction>& fn, JS::MutableHandleValue out) {
  JSFunction* fun = ::js::NewFunctionWithReserved(cx, kTrampoline, 0, 0, fn->Name.c_str());
  if (fun == nullptr) return false;
  JSObject* obj = JS_GetFunctionObject(fun);
  ::js::SetFunctionNativeReserved(obj, 0, JS::PrivateValue(const_cast<NativeFunction*>(fn.get())));
  // The engine does not own what the private slot points to. Handing over the shared pointer here
  // is what covers its lifetime while scripts can still call the function.
  KeepAlive(cx, fn);
  out.setObject(*obj);
  return true;
}

// Declared early because Convert and these two builders call each other for nested values.
bool ObjectFrom(JSContext* cx, const Value& v, bool exported_names, JS::MutableHandleValue out);
bool OrderedObject(JSContext* cx, const ScriptObject& object, JS::MutableHandleValue out);

// Builds the engine counterpart of a Value, recursing through lists, maps, records and native
// objects. On false the output must not be used; usually an exception is pending, but a stopped
// run returns false with none.
bool Convert(JSContext* cx, const Value& v, JS::MutableHandleValue out) {
  if (!StackRoomLeft()) {
    JS_ReportErrorASCII(cx, "value nested too deeply");
    return false;
  }
  switch (v.kind()) {
    case Value::Kind::Null: out.setNull(); return true;
    case Value::Kind::Bool: out.setBoolean(v.AsBool()); return true;
    case Value::Kind::Int: out.setNumber(static_cast<double>(v.AsInt())); return true;
    case Value::Kind::Double: out.setNumber(v.AsDouble()); return true;
    case Value::Kind::String: return NewString(cx, v.AsString(), out);
    case Value::Kind::Bytes: {
      const std::string& data = v.AsBytes().data;
      JS::RootedObject array(cx, JS_NewUint8Array(cx, data.size()));
      if (!array) return false;
      {
        JS::AutoCheckCannotGC nogc;
        bool shared = false;
        uint8_t* dest = JS_GetUint8ArrayData(array, &shared, nogc);
        // An empty array may have no storage at all, so the copy is skipped for it.
        if (!data.empty()) std::memcpy(dest, data.data(), data.size());
      }
      out.setObject(*array);
      return true;
    }
    case Value::Kind::List: {
      const List& list = v.AsList();
      JS::RootedObject array(cx, JS::NewArrayObject(cx, list.size()));
      if (!array) return false;
      JS::RootedValue element(cx);
      for (size_t i = 0; i < list.size(); ++i) {
        if (!Convert(cx, list[i], &element)) return false;
        // Elements are defined rather than assigned, so setters a script has put on the prototype
        // chain do not run.
        if (!JS_DefineElement(cx, array, static_cast<uint32_t>(i), element, JSPROP_ENUMERATE)) return false;
      }
      out.setObject(*array);
      return true;
    }
    case Value::Kind::Map: return ObjectFrom(cx, v, false, out);
    // Record fields get an upper-case first letter, so "name" is seen as "Name" in scripts, while
    // map keys above pass through unchanged.
    case Value::Kind::Record: return ObjectFrom(cx, v, true, out);
    case Value::Kind::Native: {
      const NativePtr& native = v.AsNative();
      if (!native) {
        out.setNull();
        return true;
      }
      // The specific native types are tried first, since anything that falls past these tests is
      // flattened through its Export method and would lose its callable or ordered form.
      if (auto fn = std::dynamic_pointer_cast<const NativeFunction>(native)) return NewFunction(cx, fn, out);
      if (auto* fn = dynamic_cast<const FunctionValue*>(native.get())) {
        if (fn->Native) return NewFunction(cx, fn->Native, out);
        out.setUndefined();
        return true;
      }
      if (auto* own = dynamic_cast<const EngineObjectInterface*>(native.get())) return Convert(cx, own->EngineValue(), out);
      if (auto* object = dynamic_cast<const ScriptObject*>(native.get())) return OrderedObject(cx, *object, out);
      // Other system objects show their fields by their exported names.
      Value plain = native->Export();
      if (plain.IsMap() || plain.IsRecord()) return ObjectFrom(cx, plain, true, out);
      return Convert(cx, plain, out);
    }
  }
  out.setUndefined();
  return true;
}

// Adds the properties in the order they are stored. Unlike ObjectFrom, a member that throws is
// logged with the object's step and left out, and the rest are still added.
bool OrderedObject(JSContext* cx, const ScriptObject& object, JS::MutableHandleValue out) {
  JS::RootedObject obj(cx, JS_NewPlainObject(cx));
  if (!obj) return false;
  JS::RootedValue member(cx);
  for (const auto& [name, value] : object.Properties) {
    if (Convert(cx, value, &member) && DefineMember(cx, obj, name, member)) continue;
    // Nothing pending means the run is being stopped: that is not a member's failure.
    if (!JS_IsExceptionPending(cx) || RunInterrupted(cx)) return false;
    // Taking the exception also clears it, so the next member starts with nothing pending.
    log::Printf("{}: {}", object.Step, TakeException(cx));
  }
  out.setObject(*obj);
  return true;
}

// Takes a map or a record and stops at the first member that fails. With exported names, "id" and
// "Id" both become "Id", and the later item replaces the earlier one.
bool ObjectFrom(JSContext* cx, const Value& v, bool exported_names, JS::MutableHandleValue out) {
  JS::RootedObject obj(cx, JS_NewPlainObject(cx));
  if (!obj) return false;
  JS::RootedValue member(cx);
  auto add = [&](const std::string& key, const Value& item) {
    if (!Convert(cx, item, &member)) return false;
    return DefineMember(cx, obj, exported_names ? ExportedName(key) : key, member);
  };
  if (v.IsMap()) {
    for (const auto& [key, item] : v.AsMap()) {
      if (!add(key, item)) return false;
    }
  } else {
    for (const auto& [key, item] : v.AsRecord()) {
      if (!add(key, item)) return false;
    }
  }
  out.setObject(*obj);
  return true;
}

// A view of one call's arguments. It keeps a reference to the engine's argument list, so it must
// not outlive the call. An index past the end reads as undefined.
class ArgsImpl final : public CallArgs {
 public:
  ArgsImpl(JSContext* cx, const JS::CallArgs& args) : cx_(cx), args_(args) {}

  size_t Length() const override { return args_.length(); }
  bool IsUndefined(size_t i) const override { return i >= args_.length() || args_[i].isUndefined(); }
  // Strict mode makes a cyclic argument an error for the called function instead of a silent null.
  Result<Value> Export(size_t i) const override {
    JS::RootedValue v(cx_, args_.get(i));
    return FromEngine(cx_, v, ExportMode::Strict);
  }
  Result<std::string> ToText(size_t i) const override {
    JS::RootedValue v(cx_, args_.get(i));
    if (v.isSymbol()) return errors::New("TypeError: can't convert symbol to string");
    // Converting an object can run its own toString, so this may execute script code and fail with
    // whatever that throws.
    JS::RootedString s(cx_, JS::ToString(cx_, v));
    if (!s) return TakeError(cx_);
    return StringUtf8(cx_, s);
  }
  // Follows script conversion rules: a missing argument is undefined and gives NaN, not an error.
  Result<double> ToNumber(size_t i) const override {
    JS::RootedValue v(cx_, args_.get(i));
    double d = 0;
    if (!JS::ToNumber(cx_, v, &d)) return TakeError(cx_);
    return d;
  }

 private:
  JSContext* cx_;
  const JS::CallArgs& args_;
};

// Raises an error in the engine and returns false in every case, so a native can return its result
// directly.
bool ThrowError(JSContext* cx, const Error& err) {
  // A value that a script threw is thrown again as that value, so an outer catch receives it
  // rather than a new Error holding its text.
  if (auto* thrown = errors::As<ThrownValue>(err)) {
    JS::RootedValue v(cx);
    if (!ToEngine(cx, thrown->Thrown(), &v)) return false;
    JS_SetPendingException(cx, v);
    return false;
  }
  // The text is passed as an argument, not as the format, so a percent sign in a message is
  // printed as it is.
  JS_ReportErrorUTF8(cx, "%s", err.Text().c_str());
  return false;
}

// Every system function enters here (through Guarded: no C++ exception leaves it).
bool TrampolineImpl(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  const JS::Value& slot = ::js::GetFunctionNativeReserved(&args.callee(), 0);
  auto* fn = static_cast<const NativeFunction*>(slot.toPrivate());
  // The engine checks for interrupts at loops and calls of its own functions, not
  // at calls of ours: a stopped run must not start sub-queries or anything else.
  if (RunInterrupted(cx)) return false;
  ArgsImpl call(cx, args);
  std::optional<Result<Value>> result;
  // Caught here rather than left to Guarded so that the message can name the function that failed.
  try {
    result.emplace(fn->Call(call));
  } catch (const std::exception& e) {
    result.emplace(errors::New(fmt::format("internal error in `{}`: {}", fn->Name, e.what())));
  } catch (...) {
    result.emplace(errors::New(fmt::format("internal error in `{}`", fn->Name)));
  }
  // A run told to stop keeps stopping, whatever the function returned.
  if (RunInterrupted(cx)) {
    // Returning false with nothing pending is how the engine is told to end the script. A pending
    // exception could be caught by the script's own try block, which would then carry on running.
    JS_ClearPendingException(cx);
    return false;
  }
  // The function may have left an engine exception behind. It is dropped so that it neither
  // accompanies a successful return nor stands in for the error reported below.
  JS_ClearPendingException(cx);
  if (!result->ok()) return ThrowError(cx, result->error());
  return ToEngine(cx, result->value(), args.rval());
}

}  // namespace

bool ReportInternalError(JSContext* cx, const char* what) {
  JS_ReportErrorUTF8(cx, "internal error: %s", what);
  return false;
}

// Changes only a leading ASCII letter: "userId" becomes "UserId", while "_id" and names starting
// with a non-ASCII letter stay as they are.
std::string ExportedName(std::string_view name) {
  std::string out(name);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// Defines an own property instead of assigning one, so a name like "__proto__" becomes plain data
// and does not change the object's prototype.
bool DefineMember(JSContext* cx, JS::HandleObject obj, std::string_view name, JS::HandleValue value) {
  JS::RootedId id(cx);
  return NameId(cx, name, &id) && JS_DefinePropertyById(cx, obj, id, value, JSPROP_ENUMERATE);
}

// Follows the prototype chain and may run a getter. A missing member gives undefined and still
// returns true.
bool GetMember(JSContext* cx, JS::HandleObject obj, std::string_view name, JS::MutableHandleValue out) {
  JS::RootedId id(cx);
  return NameId(cx, name, &id) && JS_GetPropertyById(cx, obj, id, out);
}

bool ToEngine(JSContext* cx, const Value& v, JS::MutableHandleValue out) { return Convert(cx, v, out); }

// Each call starts with an empty path, so cycles and depth are counted from the value passed in.
Result<Value> FromEngine(JSContext* cx, JS::HandleValue v, ExportMode mode) {
  Exporter exporter(cx, mode);
  return exporter.Export(v);
}

bool NewString(JSContext* cx, std::string_view text, JS::MutableHandleValue out) {
  JSString* s = JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(text.data(), text.size()));
  if (s == nullptr) {
    // Any failure of the first attempt leads here, so its exception is cleared before retrying
    // with repaired text. Valid input never pays for the repair; only a second failure is reported
    // to the caller.
    JS_ClearPendingException(cx);
    std::string valid = ValidUtf8(text);
    s = JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(valid.data(), valid.size()));
    if (s == nullptr) return false;
  }
  out.setString(s);
  return true;
}

// A string may be stored as joined pieces and is flattened first. If that fails, the result is an
// empty string with no exception pending, so callers cannot tell this from a truly empty string.
std::string StringUtf8(JSContext* cx, JSString* str) {
  JS::RootedString rooted(cx, str);
  JSLinearString* linear = JS_EnsureLinearString(cx, rooted);
  if (linear == nullptr) {
    JS_ClearPendingException(cx);
    return {};
  }
  std::string out(JS::GetDeflatedUTF8StringLength(linear), '\0');
  size_t written = JS::DeflateStringToUTF8Buffer(linear, mozilla::Span<char>(out.data(), out.size()));
  // Trims the buffer to the bytes actually written.
  out.resize(written);
  return out;
}

// Produces text for every value and leaves no exception pending. Symbols are handled first because
// converting them to a string throws. An object's own toString may run here; if it throws, a fixed
// placeholder is returned.
std::string ValueText(JSContext* cx, JS::HandleValue v) {
  if (v.isString()) return StringUtf8(cx, v.toString());
  if (v.isSymbol()) {
    JS::RootedSymbol symbol(cx, v.toSymbol());
    JSString* description = JS::GetSymbolDescription(symbol);
    return "Symbol(" + (description ? StringUtf8(cx, description) : std::string()) + ")";
  }
  JS::RootedString s(cx, JS::ToString(cx, v));
  if (!s) {
    JS_ClearPendingException(cx);
    return v.isObject() ? "[object]" : "[value]";
  }
  return StringUtf8(cx, s);
}

// Removes the pending exception and describes it, adding the position when known, as in "Error:
// bad input at a.js:3:7". If the caller passes a handle, it also receives the thrown value itself.
std::string TakeException(JSContext* cx, JS::MutableHandleValue* thrown) {
  if (!JS_IsExceptionPending(cx)) return "uncatchable error";
  JS::ExceptionStack stack(cx);
  // The exception is taken out of the context before its text is made, because ValueText may run
  // script code, and that needs a context with nothing pending.
  if (!JS::StealPendingExceptionStack(cx, &stack)) {
    JS_ClearPendingException(cx);
    return "unknown error";
  }
  if (thrown != nullptr) thrown->set(stack.exception());
  JS::RootedValue exception(cx, stack.exception());
  std::string text = ValueText(cx, exception);
  JS::ErrorReportBuilder report(cx);
  // Building the report must not run script code, hence the mode. A line of 0 means there is no
  // position to show, and the text is then returned without one.
  if (report.init(cx, stack, JS::ErrorReportBuilder::NoSideEffects) && report.report() != nullptr &&
      report.report()->lineno > 0) {
    const JSErrorReport* r = report.report();
    // The engine reports columns counted from 1.
    if (r->filename != nullptr && *r->filename != '\0') {
      text += fmt::format(" at {}:{}:{}", r->filename, r->lineno, r->column);
    } else {
      text += fmt::format(" at {}:{}", r->lineno, r->column);
    }
  }
  JS_ClearPendingException(cx);
  return text;
}

// With nothing pending, the script was ended rather than failed by an exception, so the error says
// so instead of using TakeException's generic text.
Error TakeError(JSContext* cx) {
  if (!JS_IsExceptionPending(cx)) return errors::New("the script was interrupted");
  return errors::New(TakeException(cx));
}

}  // namespace quillmar::js::engine::impl
