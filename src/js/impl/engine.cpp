#include "js/impl/engine.h"

#include <fmt/format.h>
#include <js/CompilationAndEvaluation.h>
#include <js/CompileOptions.h>
#include <js/Context.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/GlobalObject.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/RealmOptions.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <js/experimental/JSStencil.h>
#include <jsapi.h>
#include <jsfriendapi.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <unordered_set>
#include <thread>
#include <tuple>

#include "common/fiber.h"
#include "common/log.h"
#include "js/impl/engine_private.h"

#if defined(__SANITIZE_ADDRESS__)
// The engine keeps process-wide state (the compiler context, helper threads)
// that it does not free at exit; those blocks are the library's, not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libmozjs-102.so\n"; }
#endif

namespace quillmar::js::engine {

namespace {

using Clock = Context::Clock;
using namespace std::chrono_literals;

// Per-context heap limit. The default (32 MB) is too small for a context that
// runs thousands of scripts between full collections.
constexpr uint32_t kHeapMaxBytes = 1024u * 1024 * 1024;
// Kept free below the engine's stack limit for the engine's own C++ frames and
// ours (conversions, error reports) after a limit check passed.
constexpr size_t kStackMargin = 64 * 1024;
// Below this much free stack no new run starts on the thread.
constexpr size_t kMinRunStack = 32 * 1024;
constexpr auto kInterruptAhead = 100ms;
// Each run leaves a dead global behind; incremental collection alone lets them
// pile up, so a full collection runs after this many outermost runs.
constexpr int kRunsBetweenFullGc = 50;
// How often the memory watchdog looks at the process while scripts run.
constexpr auto kMemoryCheckEvery = 20ms;
constexpr const char* kMemoryLimitText = "javascript memory limit exceeded";

bool ResolveGlobal(JSContext* cx, JS::HandleObject global, JS::HandleId id, bool* resolved);
bool EnumerateGlobal(JSContext* cx, JS::HandleObject global, JS::MutableHandleIdVector properties,
                     bool enumerable_only);

// The standard classes, and a run's own globals, are made when a script first
// names them. mayResolve is left out: any name may be one of a run's globals.
const JSClassOps kGlobalOps = {
    nullptr, nullptr, nullptr, EnumerateGlobal, ResolveGlobal, nullptr, nullptr, nullptr, nullptr,
    JS_GlobalObjectTraceHook,
};
JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &kGlobalOps, nullptr, nullptr, nullptr};
// The global's application slot that points at the run's LazyGlobals.
constexpr uint32_t kLazySlot = 0;

struct StackBounds {
  uintptr_t base = 0;  // highest address; the stack grows down from it
  size_t size = 0;
};

StackBounds ThisThreadStack() {
  StackBounds b;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return b;
  void* addr = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
    b.base = reinterpret_cast<uintptr_t>(addr) + size;
    b.size = size;
  }
  pthread_attr_destroy(&attr);
  return b;
}

uintptr_t StackPointer() { return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); }

// One run's stop request: set 100 ms before the deadline, when the run's context
// is cancelled, or by the memory watchdog. `cx` may be used only while `active`.
struct InterruptToken {
  explicit InterruptToken(JSContext* c) : cx(c) {}
  void Fire() {
    std::lock_guard lock(mu);
    if (!active) return;
    fired = true;
    JS_RequestInterruptCallback(cx);
  }
  void FireForMemory() {
    memory = true;
    Fire();
  }
  void Deactivate() {
    std::lock_guard lock(mu);
    active = false;
  }

  std::mutex mu;
  JSContext* cx;
  bool active = true;
  std::atomic<bool> fired{false};
  // Stopped by the memory watchdog rather than by time or cancellation.
  std::atomic<bool> memory{false};
};

// One run in progress on a thread's context (runs nest).
struct Frame {
  std::shared_ptr<InterruptToken> token;
  std::vector<std::shared_ptr<const NativeFunction>> keep_alive;
};

struct ThreadEngine;

size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  size_t resident = 0;
  if (!(statm >> pages >> resident)) return 0;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Three quarters of the memory the process may have: the machine's, or its
// control group's limit when that is lower.
size_t DefaultMemoryCeiling() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long page = sysconf(_SC_PAGESIZE);
  size_t total = pages > 0 && page > 0 ? static_cast<size_t>(pages) * static_cast<size_t>(page) : 0;
  std::ifstream group("/sys/fs/cgroup/memory.max");
  std::string limit;
  if (group >> limit && !limit.empty() && limit.find_first_not_of("0123456789") == std::string::npos) {
    size_t bytes = std::stoull(limit);
    if (bytes > 0 && (total == 0 || bytes < total)) total = bytes;
  }
  return total / 4 * 3;
}

struct CompileJob {
  std::string source;
  std::string name;
  std::promise<Result<ProgramPtr>> done;
};

}  // namespace

// What the host's threads, thread contexts and programs share. Held by each of
// them, so that a context or program that outlives the host still finds it.
struct Host::State {
  State() : memory_ceiling(DefaultMemoryCeiling()) {}
  std::mutex mu;
  std::condition_variable cv;
  bool init_done = false;
  bool init_ok = false;
  JSRuntime* parent = nullptr;  // the compiler context's runtime
  std::deque<CompileJob*> jobs;
  bool compiler_stop = false;
  std::set<ThreadEngine*> engines;
  // Shutdown began: no new runs or compilations, running scripts are interrupted.
  std::atomic<bool> stopping{false};
  // The engine is gone: what is left of it must not be touched.
  std::atomic<bool> engine_down{false};
  std::atomic<int> active_runs{0};
  std::atomic<int> live_programs{0};
  // Every run in progress, for the memory watchdog.
  std::mutex runs_mu;
  std::condition_variable runs_cv;
  std::condition_variable watchdog_wake;
  bool watchdog_stop = false;
  std::unordered_set<std::shared_ptr<InterruptToken>> running;
  std::atomic<size_t> memory_ceiling;
  std::mutex console_mu;
  ConsoleSink console_sink;
  std::unique_ptr<fiber::ThreadPool> pool;
  std::thread compiler;
  std::thread watchdog;
};

namespace {

using HostState = Host::State;

// The engine library keeps process-wide state: it is started once per process.
std::atomic<bool> engine_started{false};

// The engine limits its collected heap, but the buffers objects own (array
// elements, long strings) come from malloc without a limit, so one script can
// take all the machine's memory. While scripts run, this watchdog stops every
// one of them once the process passes the ceiling, before the system's
// out-of-memory killer would end the whole process.
void MemoryWatchdog(HostState& host) {
  std::unique_lock lock(host.runs_mu);
  while (true) {
    host.runs_cv.wait(lock, [&] { return host.watchdog_stop || !host.running.empty(); });
    if (host.watchdog_wake.wait_for(lock, kMemoryCheckEvery, [&] { return host.watchdog_stop; })) return;
    lock.unlock();
    const size_t ceiling = host.memory_ceiling.load();
    const size_t resident = ceiling > 0 ? ResidentBytes() : 0;
    lock.lock();
    if (ceiling == 0 || resident <= ceiling) continue;
    int stopped = 0;
    for (const auto& token : host.running) {
      if (token->memory) continue;
      token->FireForMemory();
      ++stopped;
    }
    if (stopped > 0) {
      log::Printf("javascript: the process uses {} MB, more than the {} MB allowed while scripts run: {} running "
                  "script(s) stopped",
                  resident >> 20, ceiling >> 20, stopped);
    }
  }
}

// A thread's engine context, made on the thread's first run and destroyed when
// the thread ends.
struct ThreadEngine {
  explicit ThreadEngine(std::shared_ptr<HostState> h) : host(std::move(h)) {}
  std::shared_ptr<HostState> host;
  JSContext* cx = nullptr;
  // Every run's global shares this global's zone: one zone per run would cost
  // far more memory and collection time.
  std::unique_ptr<JS::PersistentRootedObject> anchor;
  std::vector<Frame*> frames;
  StackBounds stack;
  size_t quota = 0;
  int runs_since_gc = 0;

  ~ThreadEngine() {
    {
      std::lock_guard lock(host->mu);
      host->engines.erase(this);
    }
    // After the engine was stopped, leave the context alone.
    if (host->engine_down || cx == nullptr) return;
    anchor.reset();
    JS_DestroyContext(cx);
  }

  void SetQuota(size_t q) {
    if (q == quota) return;
    quota = q;
    JS_SetNativeStackQuota(cx, q, q, q);
  }
};

thread_local std::unique_ptr<ThreadEngine> tls_engine;

bool InterruptCallback(JSContext* cx) { return !impl::RunInterrupted(cx); }

std::string CompileErrorText(JSContext* cx) { return impl::TakeException(cx); }

class StencilProgram final : public Program {
 public:
  StencilProgram(RefPtr<JS::Stencil> stencil, std::string name, std::shared_ptr<HostState> host)
      : stencil_(std::move(stencil)), name_(std::move(name)), host_(std::move(host)) {
    host_->live_programs++;
  }
  ~StencilProgram() override {
    // Released after the engine was stopped, the stencil would touch freed state.
    if (host_->engine_down) (void)stencil_.forget().take();
    stencil_ = nullptr;
    host_->live_programs--;
  }
  const std::string& Name() const override { return name_; }
  JS::Stencil* Stencil() const { return stencil_.get(); }

 private:
  RefPtr<JS::Stencil> stencil_;
  std::string name_;
  std::shared_ptr<HostState> host_;
};

// The compiler thread owns the context every shared program is compiled on.
// A stencil depends on the runtime that compiled it, so that runtime must
// outlive every program: it is destroyed only when none is left. It is also
// the parent runtime of every thread context, which then shares its
// self-hosted code.
void CompilerThread(const std::shared_ptr<HostState>& shared) {
  HostState& host = *shared;
  StackBounds stack = ThisThreadStack();
  JSContext* cx = JS_NewContext(kHeapMaxBytes);
  bool ok = cx != nullptr;
  if (ok) {
    size_t quota = stack.size > 2 * kStackMargin ? stack.size - kStackMargin : stack.size / 2;
    JS_SetNativeStackQuota(cx, quota, quota, quota);
    ok = JS::InitSelfHostedCode(cx);
  }
  std::optional<JS::PersistentRootedObject> global;
  if (ok) {
    JS::RealmOptions options;
    global.emplace(cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
    ok = *global != nullptr;
  }
  {
    std::lock_guard lock(host.mu);
    host.parent = ok ? JS_GetRuntime(cx) : nullptr;
    host.init_ok = ok;
    host.init_done = true;
  }
  host.cv.notify_all();

  while (ok) {
    CompileJob* job = nullptr;
    {
      std::unique_lock lock(host.mu);
      host.cv.wait(lock, [&] { return !host.jobs.empty() || host.compiler_stop; });
      if (host.compiler_stop) break;
      job = host.jobs.front();
      host.jobs.pop_front();
    }
    Result<ProgramPtr> result = errors::New("compilation did not run");
    {
      JSAutoRealm realm(cx, *global);
      JS::CompileOptions options(cx);
      options.setFileAndLine(job->name.c_str(), 1).setForceStrictMode();
      JS::SourceText<mozilla::Utf8Unit> text;
      if (!text.init(cx, job->source.data(), job->source.size(), JS::SourceOwnership::Borrowed)) {
        result = errors::New(CompileErrorText(cx));
      } else {
        RefPtr<JS::Stencil> stencil = JS::CompileGlobalScriptToStencil(cx, options, text);
        if (!stencil) {
          result = errors::New(CompileErrorText(cx));
        } else {
          result = ProgramPtr(std::make_shared<StencilProgram>(std::move(stencil), job->name, shared));
        }
      }
    }
    JS_MaybeGC(cx);
    job->done.set_value(std::move(result));
  }

  bool contexts_left = false;
  {
    std::lock_guard lock(host.mu);
    for (CompileJob* job : host.jobs) job->done.set_value(errors::New("the javascript engine has been shut down"));
    host.jobs.clear();
    contexts_left = !host.engines.empty();
  }
  if (cx == nullptr) return;
  // Programs still cached, or contexts of threads the host does not own,
  // depend on this runtime: it is then left to the process.
  if (host.live_programs.load() > 0 || contexts_left) return;
  global.reset();
  JS_DestroyContext(cx);
}

ThreadEngine* ThisThreadEngine(const std::shared_ptr<HostState>& host) {
  if (tls_engine) return tls_engine.get();
  auto engine = std::make_unique<ThreadEngine>(host);
  engine->stack = ThisThreadStack();
  JSContext* cx = JS_NewContext(kHeapMaxBytes, host->parent);
  if (cx == nullptr) return nullptr;
  engine->cx = cx;
  JS_SetContextPrivate(cx, engine.get());
  size_t limit = engine->stack.size == 0            ? kScriptStackBudget
                 : engine->stack.size > kStackMargin ? engine->stack.size - kStackMargin
                                                     : engine->stack.size / 2;
  engine->SetQuota(std::min(limit, kScriptStackBudget));
  if (!::js::UseInternalJobQueues(cx) || !JS::InitSelfHostedCode(cx) || !JS_AddInterruptCallback(cx, InterruptCallback)) {
    JS_DestroyContext(cx);
    engine->cx = nullptr;
    return nullptr;
  }
  JS::RealmOptions options;
  engine->anchor = std::make_unique<JS::PersistentRootedObject>(
      cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
  if (!*engine->anchor) {
    engine->anchor.reset();
    JS_DestroyContext(cx);
    engine->cx = nullptr;
    return nullptr;
  }
  {
    std::lock_guard lock(host->mu);
    host->engines.insert(engine.get());
  }
  tls_engine = std::move(engine);
  return tls_engine.get();
}

std::string InterruptText(const Value& v) {
  if (const Value* message = v.Member("Message"); message && message->IsString()) return message->AsString();
  return "javascript interrupted";
}

// What a run puts on its fresh global (console, require, its functions and
// values), made when the script first names it: most scripts touch few of
// them, and every object made in a run's global costs its making and its
// collection. Each is made at most once; a script may overwrite or delete it.
class LazyGlobals {
 public:
  LazyGlobals(const RunOptions& options, std::unique_ptr<impl::ModuleSystem>& modules)
      : options_(options), modules_(modules) {
    if (options.console) entries_.push_back({"console", Kind::Console, 0});
    if (options.modules) entries_.push_back({"require", Kind::Require, 0});
    // The last of two globals with one name wins, as when each was defined in turn.
    for (size_t i = options.globals.size(); i-- > 0;) {
      const std::string& name = options.globals[i].first;
      bool seen = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; });
      if (!seen) entries_.push_back({name, Kind::Value, i});
    }
  }

  /// Makes the global `id` names when it is one of the run's and not made yet.
  bool Resolve(JSContext* cx, JS::HandleObject global, JS::HandleId id, bool* resolved) {
    if (!id.isString()) return true;
    JSString* str = id.toString();
    const size_t length = JS_GetStringLength(str);
    for (Entry& e : entries_) {
      if (e.made || e.name.size() != length) continue;
      bool match = false;
      if (!JS_StringEqualsAscii(cx, str, e.name.data(), e.name.size(), &match)) return false;
      if (!match) continue;
      Make(cx, global, e);
      *resolved = true;
      return true;
    }
    return true;
  }

  /// Makes every one not made yet, so that enumerating the global sees them all.
  void MakeAll(JSContext* cx, JS::HandleObject global) {
    for (Entry& e : entries_) {
      if (!e.made) Make(cx, global, e);
    }
  }

 private:
  enum class Kind { Console, Require, Value };
  struct Entry {
    std::string name;
    Kind kind;
    size_t index;  // in options.globals
    bool made = false;
  };

  void Make(JSContext* cx, JS::HandleObject global, Entry& e) {
    e.made = true;
    bool ok = false;
    switch (e.kind) {
      case Kind::Console: {
        JS::RootedValue console(cx, JS::ObjectOrNullValue(impl::NewConsole(cx)));
        ok = !console.isNull() && impl::DefineMember(cx, global, "console", console);
        break;
      }
      case Kind::Require:
        modules_ = impl::InstallRequire(cx, global, options_.modules);
        ok = modules_ != nullptr;
        break;
      case Kind::Value: {
        // Plain data properties: a script may overwrite them.
        JS::RootedValue v(cx);
        ok = impl::ToEngine(cx, options_.globals[e.index].second, &v) && impl::DefineMember(cx, global, e.name, v);
        break;
      }
    }
    if (!ok) {
      std::string detail = impl::TakeException(cx);
      log::Printf("failed to set up `{}`: {}", e.name, detail);
    }
  }

  const RunOptions& options_;
  std::unique_ptr<impl::ModuleSystem>& modules_;
  std::vector<Entry> entries_;
};

LazyGlobals* LazyOf(JSObject* global) {
  const JS::Value& slot = JS::GetReservedSlot(global, kLazySlot);
  return slot.isUndefined() ? nullptr : static_cast<LazyGlobals*>(slot.toPrivate());
}

bool ResolveGlobal(JSContext* cx, JS::HandleObject global, JS::HandleId id, bool* resolved) {
  if (!JS_ResolveStandardClass(cx, global, id, resolved)) return false;
  if (*resolved) return true;
  LazyGlobals* lazy = LazyOf(global);
  return lazy == nullptr || lazy->Resolve(cx, global, id, resolved);
}

bool EnumerateGlobal(JSContext* cx, JS::HandleObject global, JS::MutableHandleIdVector properties,
                     bool enumerable_only) {
  if (LazyGlobals* lazy = LazyOf(global)) lazy->MakeAll(cx, global);
  return JS_NewEnumerateStandardClasses(cx, global, properties, enumerable_only);
}

}  // namespace

namespace impl {

bool RunInterrupted(JSContext* cx) {
  auto* engine = static_cast<ThreadEngine*>(JS_GetContextPrivate(cx));
  if (engine == nullptr) return false;
  if (engine->host->stopping) return true;
  for (const Frame* frame : engine->frames) {
    if (frame->token->fired) return true;
  }
  return false;
}

void KeepAlive(JSContext* cx, std::shared_ptr<const NativeFunction> fn) {
  auto* engine = static_cast<ThreadEngine*>(JS_GetContextPrivate(cx));
  if (engine != nullptr && !engine->frames.empty()) engine->frames.back()->keep_alive.push_back(std::move(fn));
}

bool StackRoomLeft() {
  const ThreadEngine* engine = tls_engine.get();
  if (engine == nullptr || engine->stack.size == 0) return true;
  uintptr_t sp = StackPointer();
  uintptr_t lowest = engine->stack.base - engine->stack.size;
  return sp > lowest + kStackMargin / 2;
}

void ConsoleWrite(JSContext* cx, bool err, std::string_view text) {
  auto* engine = static_cast<ThreadEngine*>(JS_GetContextPrivate(cx));
  if (engine == nullptr) return;
  HostState& host = *engine->host;
  ConsoleSink sink;
  {
    std::lock_guard lock(host.console_mu);
    sink = host.console_sink;
  }
  if (sink) {
    sink(err, text);
    return;
  }
  if (err) {
    log::Print(text);
    return;
  }
  std::string line = log::Prefix(std::time(nullptr));
  line.append(text);
  line.push_back('\n');
  std::lock_guard lock(host.console_mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace impl

size_t ResidentMemory() { return ResidentBytes(); }

Value Function(std::string name, NativeFunction::Fn fn, std::function<Value()> pure) {
  return Value(NativePtr(std::make_shared<NativeFunction>(std::move(name), std::move(fn), std::move(pure))));
}

Error Throw(Value value, std::string text) { return errors::Make<ThrownValue>(std::move(value), std::move(text)); }

Value ScriptObject::Export() const {
  Map out;
  for (const auto& [name, value] : Properties) out.Set(name, value);
  return Value(std::move(out));
}

Value ScriptValues::Function(std::string name, std::function<Value()> fn) const {
  // Pure as well: an exported copy of the object can still be cleaned up after the run.
  auto call = [fn](CallArgs&) -> Result<Value> { return fn(); };
  return engine::Function(std::move(name), std::move(call), std::move(fn));
}

Value ScriptValues::Object(std::string step, std::vector<std::pair<std::string, Value>> members) const {
  return Value(NativePtr(std::make_shared<ScriptObject>(std::move(step), std::move(members))));
}

namespace {
const Error& ModuleMissing() {
  static const Error kErr = errors::New("module file does not exist");
  return kErr;
}
}  // namespace

Error ModuleFileDoesNotExist() { return ModuleMissing(); }
bool IsModuleFileDoesNotExist(const Error& err) { return errors::Is(err, ModuleMissing()); }

namespace {

// The run's share of the stack: a budget from where it starts, bounded by the
// thread's real stack, whatever size the thread was given. Without known
// stack bounds the budget alone limits the run.
struct StackShare {
  size_t limit = 0;
  size_t outer_quota = 0;
};

std::optional<StackShare> ShareStack(ThreadEngine& engine) {
  const bool bounds_known = engine.stack.size > 0;
  size_t used = bounds_known ? engine.stack.base - StackPointer() : 0;
  size_t limit = !bounds_known                       ? kScriptStackBudget
                 : engine.stack.size > kStackMargin ? engine.stack.size - kStackMargin
                                                    : 0;
  if (bounds_known && used + kMinRunStack >= limit) return std::nullopt;
  StackShare share{limit, engine.quota};
  engine.SetQuota(std::min(used + kScriptStackBudget, limit));
  return share;
}

// A run known to the host (for the memory watchdog) and to its thread's
// engine (for nesting) while it lives, cut off when its context ends: the
// context's own timer stops the script early enough for its caller to still
// answer in time.
class RegisteredRun {
 public:
  RegisteredRun(HostState& host, ThreadEngine& engine, const Context& ctx) : host_(host), engine_(engine) {
    frame_.token = std::make_shared<InterruptToken>(engine.cx);
    engine_.frames.push_back(&frame_);
    host_.active_runs++;
    {
      std::lock_guard lock(host_.runs_mu);
      host_.running.insert(frame_.token);
    }
    host_.runs_cv.notify_one();
    watched_ = ctx;
    if (auto deadline = ctx.Deadline()) std::tie(watched_, stop_watching_) = ctx.WithDeadline(*deadline - kInterruptAhead);
    on_cancel_ = watched_.OnDone([token = frame_.token] { token->Fire(); });
  }

  ~RegisteredRun() {
    on_cancel_.reset();
    if (stop_watching_) stop_watching_();
    frame_.token->Deactivate();
    {
      std::lock_guard lock(host_.runs_mu);
      host_.running.erase(frame_.token);
    }
    engine_.frames.pop_back();
    host_.active_runs--;
  }

  RegisteredRun(const RegisteredRun&) = delete;
  RegisteredRun& operator=(const RegisteredRun&) = delete;

  bool OutOfMemory() const { return frame_.token->memory; }
  bool Outermost() const { return engine_.frames.size() == 1; }

 private:
  HostState& host_;
  ThreadEngine& engine_;
  Frame frame_;
  // Holds the earlier deadline: its timer lives as long as this context.
  Context watched_ = Context::Background();
  Context::CancelFunc stop_watching_;
  Context::Registration on_cancel_;
};

// Runs the program in a global of its own and says how it ended.
void ExecuteInFreshGlobal(JSContext* cx, ThreadEngine& engine, const StencilProgram& program,
                          const RunOptions& options, const RegisteredRun& run, RunResult& result) {
  std::unique_ptr<impl::ModuleSystem> modules;
  JS::RealmOptions realm_options;
  realm_options.creationOptions().setNewCompartmentInExistingZone(*engine.anchor);
  JS::RootedObject global(cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, realm_options));
  if (!global) {
    result.error_text = impl::TakeException(cx);
    return;
  }
  JSAutoRealm realm(cx, global);
  LazyGlobals lazy(options, modules);
  JS::SetReservedSlot(global, kLazySlot, JS::PrivateValue(&lazy));
  JS::InstantiateOptions instantiate;
  JS::RootedScript script(cx, JS::InstantiateGlobalStencil(cx, instantiate, program.Stencil()));
  JS::RootedValue completion(cx);
  bool ok = script && JS_ExecuteScript(cx, script, &completion);
  // Promise reactions run once the script's own statements are done; only
  // the outermost run drains them, so a nested run never runs its caller's.
  if (ok && run.Outermost()) {
    ::js::RunJobs(cx);
    // A reaction stuck in a loop is cut off like the script itself.
    if (impl::RunInterrupted(cx)) ok = false;
  }
  if (ok) {
    result.outcome = RunResult::Outcome::Completed;
  } else if (run.OutOfMemory()) {
    result.outcome = RunResult::Outcome::Failed;
    result.error_text = kMemoryLimitText;
  } else if (JS_IsExceptionPending(cx)) {
    JS::RootedValue thrown(cx);
    JS::MutableHandleValue thrown_handle(&thrown);
    result.error_text = impl::TakeException(cx, &thrown_handle);
    Result<Value> exported = impl::FromEngine(cx, thrown, impl::ExportMode::Lenient);
    result.thrown = exported.ok() ? *exported : Value();
    result.outcome = RunResult::Outcome::Thrown;
  } else if (impl::RunInterrupted(cx)) {
    result.outcome = RunResult::Outcome::Interrupted;
    result.thrown = options.interrupt_value;
    result.error_text = InterruptText(options.interrupt_value);
  } else {
    result.outcome = RunResult::Outcome::Failed;
    result.error_text = "the script was stopped by an uncatchable error";
  }
  JS_ClearPendingException(cx);
  // Nothing runs in this global again, but nothing may reach `lazy` after it.
  JS::SetReservedSlot(global, kLazySlot, JS::UndefinedValue());
}

// After the outermost run of a thread: the whole stack budget back, and a
// collection now and then (at once after a run stopped for its memory).
void Settle(JSContext* cx, ThreadEngine& engine, const StackShare& share, bool out_of_memory) {
  if (!engine.frames.empty()) {
    engine.SetQuota(share.outer_quota);
    return;
  }
  engine.SetQuota(std::min(share.limit, kScriptStackBudget));
  JS_MaybeGC(cx);
  if (out_of_memory) {
    // Give the memory of what was stopped back at once.
    engine.runs_since_gc = 0;
    JS_GC(cx);
    malloc_trim(0);
  } else if (++engine.runs_since_gc >= kRunsBetweenFullGc) {
    engine.runs_since_gc = 0;
    JS_GC(cx);
  }
}

}  // namespace

Host::Host() : state_(std::make_shared<State>()) {
  State& st = *state_;
  st.pool = std::make_unique<fiber::ThreadPool>();
  if (engine_started.exchange(true) || !JS_Init()) {
    log::Print("javascript: the engine can be started once per process only");
    st.init_done = true;
    return;
  }
  try {
    st.compiler = std::thread([shared = state_] { CompilerThread(shared); });
  } catch (const std::system_error&) {
    st.init_done = true;
    return;
  }
  {
    std::unique_lock lock(st.mu);
    st.cv.wait(lock, [&] { return st.init_done; });
  }
  if (!st.init_ok) return;
  try {
    st.watchdog = std::thread([&st] { MemoryWatchdog(st); });
  } catch (const std::system_error&) {
    log::Print("javascript: the memory watchdog could not be started");
  }
}

Host::~Host() {
  Shutdown();
  State& st = *state_;
  {
    std::lock_guard lock(st.mu);
    st.compiler_stop = true;
  }
  st.cv.notify_all();
  if (st.compiler.joinable()) st.compiler.join();
  // Runs on threads of others were interrupted: give them a moment to end.
  auto until = Clock::now() + 2s;
  while (st.active_runs.load() > 0 && Clock::now() < until) std::this_thread::sleep_for(5ms);
  const bool safe = st.active_runs.load() == 0;
  st.engine_down = true;
  // Without it the library's own static destructors crash the process at exit.
  if (st.init_ok && safe) JS_ShutDown();
}

Error Host::Shutdown() {
  State& st = *state_;
  if (st.stopping.exchange(true)) return Error();
  {
    std::lock_guard lock(st.mu);
    for (ThreadEngine* engine : st.engines) {
      if (!engine->frames.empty()) JS_RequestInterruptCallback(engine->cx);
    }
  }
  // The script threads end, and their contexts with them.
  st.pool->Stop();
  {
    std::lock_guard lock(st.runs_mu);
    st.watchdog_stop = true;
  }
  st.runs_cv.notify_all();
  st.watchdog_wake.notify_all();
  if (st.watchdog.joinable()) st.watchdog.join();
  // The caller's own context goes now, while it still can.
  if (tls_engine && tls_engine->host == state_ && tls_engine->frames.empty()) tls_engine.reset();
  return Error();
}

fiber::ThreadPool& Host::Threads() { return *state_->pool; }

void Host::SetMemoryCeiling(size_t bytes) { state_->memory_ceiling = bytes; }

size_t Host::MemoryCeiling() const { return state_->memory_ceiling.load(); }

void Host::SetConsoleSink(ConsoleSink sink) {
  std::lock_guard lock(state_->console_mu);
  state_->console_sink = std::move(sink);
}

Result<ProgramPtr> Host::CompileScript(std::string_view source, std::string_view name) {
  State& st = *state_;
  if (!st.init_ok) return errors::New("the javascript engine could not be started");
  CompileJob job{std::string(source), std::string(name), {}};
  std::future<Result<ProgramPtr>> done = job.done.get_future();
  {
    std::lock_guard lock(st.mu);
    if (st.stopping || st.compiler_stop) return errors::New("the javascript engine has been shut down");
    st.jobs.push_back(&job);
  }
  st.cv.notify_all();
  return done.get();
}

RunResult Host::Run(const RunOptions& options) {
  RunResult result;
  State& st = *state_;
  if (!st.init_ok) {
    result.error_text = "the javascript engine could not be started";
    return result;
  }
  if (st.stopping) {
    result.error_text = "the javascript engine has been shut down";
    return result;
  }
  if (fiber::InCoroutine()) {
    // Script runs leave the I/O threads: an engine context belongs to its
    // thread, and a run cannot be suspended and interleaved with another on it.
    st.pool->Run([&] { result = Run(options); });
    return result;
  }
  auto* program = dynamic_cast<const StencilProgram*>(options.program.get());
  if (program == nullptr) {
    result.error_text = "no program to run";
    return result;
  }
  ThreadEngine* engine = ThisThreadEngine(state_);
  if (engine == nullptr) {
    result.error_text = "the javascript engine could not create a context for this thread";
    return result;
  }
  std::optional<StackShare> share = ShareStack(*engine);
  if (!share) {
    result.error_text = "InternalError: too much recursion";
    return result;
  }
  bool out_of_memory = false;
  {
    RegisteredRun run(st, *engine, options.ctx);
    ExecuteInFreshGlobal(engine->cx, *engine, *program, options, run, result);
    out_of_memory = run.OutOfMemory();
  }
  Settle(engine->cx, *engine, *share, out_of_memory);
  return result;
}

}  // namespace quillmar::js::engine
