/*
 * Builds the name/value lists of native functions that scripts see as globals, with the base64,
 * value-cleaning and log-output helpers behind them. Each function reads its arguments through
 * CallArgs and hands an unreadable one back as an error Result; `log` is the exception, printing
 * the error and letting the script go on. The response functions share one response object through
 * captured shared pointers, so what a script sets can be read after the run. Script log lines pass
 * through one process-wide sink, read and replaced under a single mutex.
 */
#include "js/logic_js_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "common/json.h"
#include "common/log.h"
#include "js/data_js_response.h"
#include "js/impl/engine.h"
#include "utils/random.h"
#include "utils/uuid.h"

namespace quillmar::js {

namespace {

// Gives the 6-bit value of a base64 character: 'a' is 26, '0' is 52. Everything outside the
// alphabet, '=' included, gives -1, which is how Atob comes to stop at padding.
int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// A function-local static is built on first use, so logging also works during the static
// initialisation of other files.
std::mutex& LogMutex() {
  static std::mutex mu;
  return mu;
}

// Returns a reference to the shared sink itself, so callers must hold LogMutex for as long as they
// test, call or replace it.
std::function<void(std::string_view)>& LogSink() {
  static std::function<void(std::string_view)> sink;
  return sink;
}

// The lock is held during the sink call, so lines of concurrent runs don't mix and the sink can't
// be replaced while it runs. The mutex is not recursive: a sink must not log through here or call
// SetLogOutput.
void WriteLogLine(const std::string& line) {
  std::lock_guard lock(LogMutex());
  if (LogSink()) {
    LogSink()(line);
    return;
  }
  // Written by length, so a zero byte doesn't cut the line short. No newline is added here; `log`
  // has it put into the line already.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

Result<std::string> Text(engine::CallArgs& args, size_t i) { return args.ToText(i); }

}  // namespace

// One byte "M" encodes to "TQ==" and leaves here as "TQ", a form Atob decodes in full.
std::string Btoa(std::string_view data) {
  std::string out = json::Base64Encode(data);
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

std::string Atob(std::string_view text) {
  std::string out;
  int group[4];
  int filled = 0;
  for (char c : text) {
    // A line break leaves `filled` alone, so it may fall in the middle of a group.
    if (c == '\n' || c == '\r') continue;
    int v = Sextet(c);
    // "TWFuTQ==" therefore gives "Man", while the unpadded "TWFuTQ" reaches the end of the loop
    // and gives "ManM".
    if (v < 0) return out;  // the group in progress is dropped
    group[filled++] = v;
    if (filled == 4) {
      // Packs four 6-bit values into 24 bits, the first one highest. "TWFu" is 19, 22, 5, 46,
      // which makes 0x4D616E, the bytes of "Man".
      uint32_t n = (group[0] << 18) | (group[1] << 12) | (group[2] << 6) | group[3];
      out += static_cast<char>((n >> 16) & 0xFF);
      out += static_cast<char>((n >> 8) & 0xFF);
      out += static_cast<char>(n & 0xFF);
      filled = 0;
    }
  }
  // A final group of two or three characters carries one or two bytes; one alone is invalid.
  if (filled >= 2) {
    // Missing characters count as zero bits: "TQ" is 19 and 16, giving 0x4D0000 and the single
    // byte "M". With two characters group[2] must not be read, as it is unset or left over from
    // the group before.
    uint32_t n = (group[0] << 18) | (group[1] << 12) | (filled == 3 ? group[2] << 6 : 0);
    out += static_cast<char>((n >> 16) & 0xFF);
    if (filled == 3) out += static_cast<char>((n >> 8) & 0xFF);
  }
  return out;
}

// Recurses through maps and lists into fresh containers, so the input is never changed. A producer
// runs once per occurrence: the same uncalled uuid function found in two places yields two
// different ids.
Value DereferenceEngineValue(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Map: {
      Map out;
      out.reserve(v.AsMap().size());
      for (const auto& [key, item] : v.AsMap()) out.Set(key, DereferenceEngineValue(item));
      return Value(std::move(out));
    }
    case Value::Kind::List: {
      List out;
      out.reserve(v.AsList().size());
      for (const auto& item : v.AsList()) out.push_back(DereferenceEngineValue(item));
      return Value(std::move(out));
    }
    case Value::Kind::Native: {
      // A native function arrives either directly or wrapped in a FunctionValue, whose Native
      // pointer may be null; both shapes end up in `fn`.
      const engine::NativeFunction* fn = v.GetNative<engine::NativeFunction>();
      if (auto* exported = v.GetNative<engine::FunctionValue>()) fn = exported->Native.get();
      if (fn != nullptr && fn->Pure) {
        Value produced = fn->Pure();
        // A producer's result of another kind is discarded and the function value itself is kept.
        if (produced.IsString() || produced.IsBytes()) return produced;
      }
      return v;
    }
    default: return v;
  }
}

Globals UtilityFunctions(interfaces::CurrentUserPtr user) {
  Globals out;
  // Turns a plain generator into an engine callback that ignores its arguments. The uuid entries
  // pass their generator twice: once for script calls, once as the producer DereferenceEngineValue
  // uses when the function was never called.
  auto text_fn = [](std::string (*make)()) {
    return [make](engine::CallArgs&) -> Result<Value> { return Value(make()); };
  };
  out.emplace_back("uuid", engine::Function("uuid", text_fn(&utils::NewUuidV4), [] { return Value(utils::NewUuidV4()); }));
  out.emplace_back("uuid6",
                   engine::Function("uuid6", text_fn(&utils::NewUuidV6), [] { return Value(utils::NewUuidV6()); }));
  out.emplace_back("uuid7",
                   engine::Function("uuid7", text_fn(&utils::NewUuidV7), [] { return Value(utils::NewUuidV7()); }));
  out.emplace_back("md5", engine::Function("md5", [](engine::CallArgs& args) -> Result<Value> {
                     auto text = Text(args, 0);
                     if (!text.ok()) return text.error();
                     return Value(utils::Md5Hex(*text));
                   }));
  out.emplace_back("hasPermission", engine::Function("hasPermission", [user](engine::CallArgs& args) -> Result<Value> {
                     // Without a user the answer is false before the argument is read, so even an
                     // unreadable role raises no error here.
                     if (!user) return Value(false);
                     auto role = Text(args, 0);
                     if (!role.ok()) return role.error();
                     const auto& roles = user->GetUserPermissionRoles();
                     return Value(std::find(roles.begin(), roles.end(), *role) != roles.end());
                   }));
  out.emplace_back("log", engine::Function("log", [](engine::CallArgs& args) -> Result<Value> {
                     Result<Value> value = args.Export(0);
                     // A value that can't be exported or marshalled goes to the application log
                     // instead, so logging doesn't make the script fail.
                     if (!value.ok()) {
                       log::Print(value.error().Text());
                       return Value();
                     }
                     json::WriteOptions options;
                     options.trailing_newline = true;
                     Result<std::string> line = json::Marshal(*value, options);
                     if (!line.ok()) {
                       log::Print(line.error().Text());
                       return Value();
                     }
                     WriteLogLine(*line);
                     return Value();
                   }));
  out.emplace_back("btoa", engine::Function("btoa", [](engine::CallArgs& args) -> Result<Value> {
                     auto text = Text(args, 0);
                     if (!text.ok()) return text.error();
                     return Value(Btoa(*text));
                   }));
  out.emplace_back("atob", engine::Function("atob", [](engine::CallArgs& args) -> Result<Value> {
                     auto text = Text(args, 0);
                     if (!text.ok()) return text.error();
                     return Value(Atob(*text));
                   }));
  return out;
}

Globals ResponseFunctions(std::shared_ptr<JavascriptResponse> response) {
  Globals out;
  out.emplace_back("setStatusCode", engine::Function("setStatusCode", [response](engine::CallArgs& args) -> Result<Value> {
                     auto code = args.ToNumber(0);
                     if (!code.ok()) return code.error();
                     // NaN and the infinities become 0, and fractions are cut off, so 404.9 is
                     // stored as 404. The clamp comes before the cast because converting a double
                     // outside the int64_t range is undefined; 1e12 ends up as 1000000000.
                     double d = std::isfinite(*code) ? std::trunc(*code) : 0;
                     response->SetStatusCode(static_cast<int64_t>(std::clamp(d, -1e9, 1e9)));
                     return Value();
                   }));
  out.emplace_back("getStatusCode", engine::Function("getStatusCode", [response](engine::CallArgs&) -> Result<Value> {
                     return Value(response->GetStatusCode());
                   }));
  out.emplace_back("setHeader", engine::Function("setHeader", [response](engine::CallArgs& args) -> Result<Value> {
                     auto name = args.ToText(0);
                     if (!name.ok()) return name.error();
                     // Both arguments are converted before SetHeader is called, so an unreadable
                     // value leaves the response as it was.
                     auto value = args.ToText(1);
                     if (!value.ok()) return value.error();
                     response->SetHeader(std::move(name).value(), std::move(value).value());
                     return Value();
                   }));
  out.emplace_back("setResult", engine::Function("setResult", [response](engine::CallArgs& args) -> Result<Value> {
                     auto data = args.Export(0);
                     if (!data.ok()) return data.error();
                     response->SetResult(std::move(data).value());
                     return Value();
                   }));
  out.emplace_back("setErrorResult",
                   engine::Function("setErrorResult", [response](engine::CallArgs& args) -> Result<Value> {
                     auto data = args.Export(0);
                     if (!data.ok()) return data.error();
                     response->SetErrorResult(std::move(data).value());
                     return Value();
                   }));
  return out;
}

void SetLogOutput(std::function<void(std::string_view line)> sink) {
  // Waits for a line being written to finish, so once this returns the old sink gets no more
  // lines.
  std::lock_guard lock(LogMutex());
  LogSink() = std::move(sink);
}

}  // namespace quillmar::js
