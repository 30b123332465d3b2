#include "common/fiber.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/context/fixedsize_stack.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <exception>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/fiber_loop.h"
#include "common/log.h"

namespace quillmar::fiber {

namespace asio = boost::asio;

namespace {

// Request handlers format, encode and sanitise on this stack; a guard page
// turns an overflow into a crash instead of silent damage. Only the pages
// touched take memory.
constexpr size_t kStackBytes = size_t{1} << 20;

// The leak checker scans heap blocks but not mapped stacks: in the sanitizer
// build the stacks come from the heap, so that what a suspended coroutine
// holds at exit is not reported as leaked.
#ifdef __SANITIZE_ADDRESS__
using StackAllocator = boost::context::fixedsize_stack;
#else
using StackAllocator = boost::context::protected_fixedsize_stack;
#endif

// Coroutines start all the time (one per connection, two more per paginated
// list): mapping a stack with its guard page and unmapping it again took a
// tenth of the server's time, in page-table work and TLB shootdowns. Ended
// coroutines leave their stacks for the next ones, a bounded number per
// thread. The sanitizer build maps anew each time, so that nothing it knows
// of one coroutine's stack carries over to the next.
class CachedStack {
 public:
  boost::context::stack_context allocate() {
#ifndef __SANITIZE_ADDRESS__
    std::vector<boost::context::stack_context>& kept = Kept().stacks;
    if (!kept.empty()) {
      boost::context::stack_context sctx = kept.back();
      kept.pop_back();
      return sctx;
    }
#endif
    return StackAllocator(kStackBytes).allocate();
  }

  void deallocate(boost::context::stack_context& sctx) noexcept {
#ifndef __SANITIZE_ADDRESS__
    std::vector<boost::context::stack_context>& kept = Kept().stacks;
    if (kept.size() < kKeptStacks) {
      kept.push_back(sctx);
      return;
    }
#endif
    StackAllocator(kStackBytes).deallocate(sctx);
  }

 private:
  static constexpr size_t kKeptStacks = 64;

  struct Store {
    std::vector<boost::context::stack_context> stacks;
    Store() { stacks.reserve(kKeptStacks); }  // deallocate must not throw
    ~Store() {
      for (auto& sctx : stacks) StackAllocator(kStackBytes).deallocate(sctx);
    }
  };
  static Store& Kept() {
    thread_local Store store;
    return store;
  }
};

struct Current {
  asio::yield_context yield;
};

// The coroutine running on this thread; null while none runs (also while one
// is suspended, so that loop handlers never take themselves for it).
thread_local Current* tls_current = nullptr;

// While a pool thread runs a task: the loop of the coroutine that handed it over.
thread_local const asio::any_io_executor* tls_home = nullptr;

// A suspended coroutine's completion handler and the executor it resumes on.
// Moved by construction only: any_completion_handler's move assignment is
// broken in this Boost (it wraps the source instead of taking it over).
struct Waiter {
  asio::any_io_executor ex;
  asio::any_completion_handler<void()> handler;

  template <typename Handler>
  static Waiter Of(Handler&& h) {
    // Counted as work of the loop, which must not run out while a coroutine waits.
    asio::any_io_executor ex =
        asio::prefer(asio::get_associated_executor(h), asio::execution::outstanding_work.tracked);
    return Waiter{std::move(ex), asio::any_completion_handler<void()>(std::forward<Handler>(h))};
  }
  // Resumes it later, from any thread.
  void Post() && { asio::post(ex, std::move(handler)); }
};

}  // namespace

bool InCoroutine() { return tls_current != nullptr; }

asio::any_io_executor HomeLoop() {
  if (tls_current != nullptr) return tls_current->yield.get_executor();
  if (tls_home != nullptr) return *tls_home;
  return {};
}

// ---- coroutines ----

void Spawn(const asio::any_io_executor& ex, std::function<void()> body) {
  Current* const caller = tls_current;
  asio::spawn(
      ex, std::allocator_arg, CachedStack(),
      [body = std::move(body)](asio::yield_context yield) {
        Current self{std::move(yield)};
        tls_current = &self;
        try {
          body();
        } catch (const boost::context::detail::forced_unwind&) {
          tls_current = nullptr;
          throw;
        } catch (const std::exception& e) {
          log::Printf("coroutine ended by an exception: {}", e.what());
        } catch (...) {
          log::Print("coroutine ended by an unknown exception");
        }
        tls_current = nullptr;
      },
      asio::detached);
  tls_current = caller;
}

Suspension::Suspension() : current_(tls_current) { tls_current = nullptr; }

Suspension::~Suspension() { tls_current = static_cast<Current*>(const_cast<void*>(current_)); }

const asio::yield_context& Suspension::Yield() const { return static_cast<const Current*>(current_)->yield; }

// ---- pool threads ----

namespace {
constexpr auto kIdleTimeout = std::chrono::minutes(1);
}  // namespace

struct ThreadPool::State {
  size_t max_active = 1;
  size_t max_threads = 1;
  mutable std::mutex mu;
  std::condition_variable cv;
  // Handed over by Run: at most max_active of them run at once.
  std::deque<std::function<void()>> queue;
  // Submitted: each one takes a thread at once.
  std::deque<std::packaged_task<void()>> started;
  std::list<std::thread> workers;
  // Workers that ended while idle, still to be joined.
  std::vector<std::thread> ended;
  size_t idle = 0;
  size_t running = 0;  // tasks of the queue running and not waiting
  bool stopping = false;

  // Under the lock: what threads could take now.
  bool HasWork() const { return !started.empty() || (!queue.empty() && running < max_active); }
  size_t Wanted() const {
    size_t claimable = running < max_active ? std::min(queue.size(), max_active - running) : 0;
    return started.size() + claimable;
  }

  // Under the lock: a new worker, unless the cap is reached or the system refuses.
  bool StartThread() {
    if (stopping || workers.size() >= max_threads) return false;
    try {
      auto self = workers.emplace(workers.end());
      try {
        // The worker takes the lock first, so it finds its own entry filled in.
        *self = std::thread([this, self] { Worker(self); });
      } catch (...) {
        workers.erase(self);
        throw;
      }
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  // Under the lock: makes sure a thread will take what can be taken.
  void Dispatch() {
    const size_t wanted = Wanted();
    if (wanted == 0) return;
    if (idle >= wanted) {
      cv.notify_one();
      return;
    }
    // Past the cap a running thread takes it when it is done.
    StartThread();
  }

  // Under the lock: the ended workers, for the caller to join without it.
  std::vector<std::thread> Reap() {
    std::vector<std::thread> reaped;
    if (!ended.empty()) reaped.swap(ended);
    return reaped;
  }

  static void Join(std::vector<std::thread>& threads) {
    for (auto& t : threads) t.join();
  }

  // False once stopping: the caller runs the task itself.
  bool Enqueue(std::function<void()> task) {
    std::vector<std::thread> reaped;
    {
      std::lock_guard lock(mu);
      if (stopping) return false;
      reaped = Reap();
      queue.push_back(std::move(task));
      Dispatch();
    }
    Join(reaped);
    return true;
  }

  void Blocked() {
    std::lock_guard lock(mu);
    --running;
    Dispatch();
  }

  void Unblocked() {
    std::lock_guard lock(mu);
    ++running;
  }

  void Worker(std::list<std::thread>::iterator self);
};

namespace {

// The pool whose worker this thread is, for the accounting of blocked tasks.
thread_local ThreadPool::State* tls_pool = nullptr;
// Whether the task this worker runs counts against the pool's active limit.
thread_local bool tls_counted = false;

}  // namespace

void ThreadPool::State::Worker(std::list<std::thread>::iterator self) {
  tls_pool = this;
  std::unique_lock lock(mu);
  for (;;) {
    // After a task this thread takes the next one itself: waking another
    // for it would cost two thread switches and gain nothing.
    if (!HasWork()) {
      if (stopping) break;
      ++idle;
      bool work = cv.wait_for(lock, kIdleTimeout, [&] { return HasWork() || stopping; });
      --idle;
      if (!work || !HasWork()) break;
    }
    if (!started.empty()) {
      std::packaged_task<void()> task = std::move(started.front());
      started.pop_front();
      lock.unlock();
      task();
      task = {};
      lock.lock();
      continue;
    }
    std::function<void()> task = std::move(queue.front());
    queue.pop_front();
    ++running;
    lock.unlock();
    tls_counted = true;
    task();
    task = nullptr;
    tls_counted = false;
    lock.lock();
    --running;
  }
  // Stop joins every worker it found; one that ends on its own is joined later.
  if (!stopping) {
    ended.push_back(std::move(*self));
    workers.erase(self);
  }
}

namespace {

// A pool thread that waits lets another one run meanwhile.
class BlockingScope {
 public:
  BlockingScope() : pool_(tls_counted ? tls_pool : nullptr) {
    if (pool_) pool_->Blocked();
  }
  ~BlockingScope() {
    if (pool_) pool_->Unblocked();
  }
  BlockingScope(const BlockingScope&) = delete;
  BlockingScope& operator=(const BlockingScope&) = delete;

 private:
  ThreadPool::State* pool_;
};

}  // namespace

ThreadPool::ThreadPool(size_t active, size_t max_threads) : state_(std::make_unique<State>()) {
  if (active == 0) active = std::max<size_t>(std::thread::hardware_concurrency(), 1);
  state_->max_active = active;
  state_->max_threads = std::max(max_threads, active);
}

ThreadPool::~ThreadPool() { Stop(); }

void ThreadPool::Stop() {
  std::list<std::thread> workers;
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
    workers.swap(state_->workers);
    ended = state_->Reap();
  }
  state_->cv.notify_all();
  for (auto& t : workers) t.join();
  State::Join(ended);
}

void ThreadPool::Run(const std::function<void()>& task) {
  if (!InCoroutine()) {
    task();
    return;
  }
  Event done;
  std::exception_ptr thrown;
  const asio::any_io_executor home = tls_current->yield.get_executor();
  bool handed_over = state_->Enqueue([&] {
    tls_home = &home;
    try {
      task();
    } catch (...) {
      thrown = std::current_exception();
    }
    tls_home = nullptr;
    done.Notify();
  });
  if (!handed_over) {
    task();
    return;
  }
  // Not cancellable: the task works on the caller's frame until it ends.
  done.Wait();
  if (thrown) std::rethrow_exception(thrown);
}

std::future<void> ThreadPool::Submit(std::function<void()> task) {
  std::packaged_task<void()> packaged(std::move(task));
  std::future<void> done = packaged.get_future();
  std::vector<std::thread> reaped;
  {
    std::lock_guard lock(state_->mu);
    reaped = state_->Reap();
    if (!state_->stopping) {
      State& st = *state_;
      st.started.push_back(std::move(packaged));
      if (st.idle >= st.Wanted()) {
        st.cv.notify_one();
      } else if (!st.StartThread()) {
        // No thread to be had: nothing can have taken the task while the lock is held.
        packaged = std::move(st.started.back());
        st.started.pop_back();
      }
    }
  }
  State::Join(reaped);
  // The caller would wait for the task anyway: running it here always makes progress.
  if (packaged.valid()) packaged();
  return done;
}

void ThreadPool::RunAll(std::vector<std::function<void()>> tasks) {
  // A coroutine waits for its tasks as sibling coroutines: a blocking wait for
  // pool threads would hold its I/O thread.
  if (InCoroutine()) return fiber::RunAll(std::move(tasks));
  std::vector<std::future<void>> running;
  running.reserve(tasks.size());
  for (auto& task : tasks) running.push_back(Submit(std::move(task)));
  for (auto& f : running) f.wait();
}

size_t ThreadPool::Threads() const {
  std::lock_guard lock(state_->mu);
  return state_->workers.size();
}

// ---- events ----

struct Event::State {
  std::mutex mu;
  std::condition_variable cv;
  bool notified = false;
  uint64_t next_id = 0;
  std::list<std::pair<uint64_t, Waiter>> waiters;  // suspended coroutines

  // Resumes the suspended waiter `id` (its context ended), or every one (notified).
  void Wake(std::unique_lock<std::mutex>& lock, std::optional<uint64_t> id) {
    cv.notify_all();
    std::list<std::pair<uint64_t, Waiter>> woken;
    for (auto it = waiters.begin(); it != waiters.end();) {
      auto next = std::next(it);
      if (!id || it->first == *id) woken.splice(woken.end(), waiters, it);
      it = next;
    }
    lock.unlock();
    for (auto& [ignored, w] : woken) std::move(w).Post();
  }
};

Event::Event() : state_(std::make_shared<State>()) {}

Event::~Event() = default;

void Event::Notify() {
  std::unique_lock lock(state_->mu);
  state_->notified = true;
  state_->Wake(lock, std::nullopt);
}

bool Event::Notified() const {
  std::lock_guard lock(state_->mu);
  return state_->notified;
}

bool Event::Wait(const Context& ctx) {
  std::shared_ptr<State> st = state_;
  uint64_t id = 0;
  {
    std::lock_guard lock(st->mu);
    id = st->next_id++;
  }
  // Registered without the lock: it runs at once when ctx is already done.
  Context::Registration watch = ctx.OnDone([st, id] {
    std::unique_lock lock(st->mu);
    st->Wake(lock, id);
  });
  if (!InCoroutine()) {
    BlockingScope blocking;
    std::unique_lock lock(st->mu);
    st->cv.wait(lock, [&] { return st->notified || ctx.Done(); });
    return st->notified;
  }
  Suspension suspended;
  asio::async_initiate<const asio::yield_context&, void()>(
      [&](auto handler) {
        std::unique_lock lock(st->mu);
        Waiter w = Waiter::Of(std::move(handler));
        if (st->notified || ctx.Done()) {
          lock.unlock();
          std::move(w).Post();
          return;
        }
        st->waiters.emplace_back(id, std::move(w));
      },
      suspended.Yield());
  std::lock_guard lock(st->mu);
  return st->notified;
}

void Event::Wait() { Wait(Context::Background()); }

void Event::NotifyAll(std::span<Event* const> events) {
  struct loopBatch {
    asio::any_io_executor ex;
    std::vector<Waiter> waiters;
  };
  std::vector<loopBatch> batches;
  for (Event* e : events) {
    State& st = *e->state_;
    std::lock_guard lock(st.mu);
    st.notified = true;
    st.cv.notify_all();
    for (auto& entry : st.waiters) {
      Waiter& w = entry.second;
      auto batch = std::find_if(batches.begin(), batches.end(), [&](const loopBatch& b) { return b.ex == w.ex; });
      if (batch == batches.end()) {
        batches.push_back(loopBatch{w.ex, {}});
        batch = std::prev(batches.end());
      }
      batch->waiters.push_back(std::move(w));
    }
    st.waiters.clear();
  }
  for (loopBatch& b : batches) {
    // Each handler resumes its coroutine until it suspends again, then the next one runs.
    asio::post(b.ex, [waiters = std::move(b.waiters)]() mutable {
      for (Waiter& w : waiters) std::move(w.handler)();
    });
  }
}

// ---- sockets ----

namespace {

// One wait on several sources: the first to complete resumes the coroutine,
// the others find the race decided and do nothing.
struct Race {
  std::optional<asio::any_completion_handler<void()>> waiter;
  WaitResult result = WaitResult::Failed;

  void Finish(WaitResult r) {
    if (!waiter) return;
    result = r;
    asio::any_completion_handler<void()> h = std::move(*waiter);
    waiter.reset();
    std::move(h)();
  }
};

WaitResult PollSocket(int socket, short events, int wake_fd, std::optional<Clock::time_point> deadline,
                      short* revents) {
  BlockingScope blocking;
  pollfd fds[2] = {{socket, events, 0}, {wake_fd, POLLIN, 0}};
  for (;;) {
    int timeout = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      timeout = left.count() <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX));
    }
    int n = poll(fds, wake_fd >= 0 ? 2 : 1, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return WaitResult::Failed;
    }
    if (wake_fd >= 0 && fds[1].revents != 0) return WaitResult::Woken;
    if (n == 0) return WaitResult::TimedOut;
    if (revents) *revents = fds[0].revents;
    return WaitResult::Ready;
  }
}

}  // namespace

struct SocketWaiter::State {
  asio::any_io_executor ex;
  int socket_fd = -1;
  std::optional<asio::posix::stream_descriptor> socket;
  std::optional<asio::steady_timer> timer;
  // Outside a coroutine: an eventfd that wakes the poll when the context ends.
  int thread_wake = -1;
  std::atomic<bool> signalled{false};

  ~State() {
    Release();
    if (thread_wake >= 0) ::close(thread_wake);
  }

  void Release() {
    // The descriptor belongs to its owner: give it back unclosed.
    if (socket) socket->release();
    socket.reset();
    timer.reset();
    ex = asio::any_io_executor();
    socket_fd = -1;
  }

  // Registers the socket with the loop of `on` unless it already is.
  void Bind(const asio::any_io_executor& on, int s) {
    if (socket && ex == on && socket_fd == s) return;
    Release();
    ex = on;
    socket.emplace(on, s);
    socket_fd = s;
    timer.emplace(on);
  }

  WaitResult PollUntil(int s, short events, const Context& ctx, std::optional<Clock::time_point> deadline,
                       short* revents) {
    if (thread_wake < 0) {
      thread_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (thread_wake < 0) return WaitResult::Failed;
    }
    if (signalled.exchange(false)) {
      uint64_t value = 0;
      [[maybe_unused]] ssize_t n = ::read(thread_wake, &value, sizeof value);
    }
    Context::Registration watch = ctx.OnDone([this] {
      signalled = true;
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(thread_wake, &one, sizeof one);
    });
    return PollSocket(s, events, watch ? thread_wake : -1, deadline, revents);
  }
};

SocketWaiter::SocketWaiter() : state_(std::make_unique<State>()) {}

SocketWaiter::~SocketWaiter() = default;

void SocketWaiter::Forget() { state_->Release(); }

WaitResult SocketWaiter::Wait(int socket, short events, const Context& ctx, std::optional<Clock::time_point> deadline,
                              short* revents, bool confirm) {
  if (ctx.Done()) return WaitResult::Woken;
  State& st = *state_;
  if (!InCoroutine()) return st.PollUntil(socket, events, ctx, deadline, revents);
  try {
    st.Bind(tls_current->yield.get_executor(), socket);
  } catch (const std::system_error&) {
    st.Release();
    return WaitResult::Failed;
  }
  for (;;) {
    auto race = std::make_shared<Race>();
    Context::Registration watch;
    {
      Suspension suspended;
      asio::async_initiate<const asio::yield_context&, void()>(
          [&](auto handler) {
            race->waiter.emplace(std::move(handler));
            auto on = [&](asio::posix::descriptor_base::wait_type type) {
              st.socket->async_wait(type, [race](const boost::system::error_code& ec) {
                if (ec != asio::error::operation_aborted) race->Finish(WaitResult::Ready);
              });
            };
            if (events & POLLIN) on(asio::posix::descriptor_base::wait_read);
            if (events & POLLOUT) on(asio::posix::descriptor_base::wait_write);
            if (events & POLLPRI) on(asio::posix::descriptor_base::wait_error);
            if (deadline) {
              st.timer->expires_at(*deadline);
              st.timer->async_wait([race](const boost::system::error_code& ec) {
                if (!ec) race->Finish(WaitResult::TimedOut);
              });
            }
            // The end of the context comes from any thread; the race is decided on the loop.
            watch = ctx.OnDone([race, ex = st.ex] { asio::post(ex, [race] { race->Finish(WaitResult::Woken); }); });
          },
          suspended.Yield());
    }
    watch.reset();
    // The losers complete later as cancelled and find the race decided.
    boost::system::error_code ignored;
    st.socket->cancel(ignored);
    if (deadline) st.timer->cancel();
    if (race->result != WaitResult::Ready) return race->result;
    if (!confirm) {
      if (revents) *revents = events;
      return WaitResult::Ready;
    }
    // The loop may report readiness that is not there (its registrations are
    // recycled between descriptors): only what the descriptor confirms counts.
    pollfd check{socket, events, 0};
    int n = poll(&check, 1, 0);
    if (n < 0 && errno != EINTR) return WaitResult::Failed;
    if (n <= 0) continue;
    if (revents) *revents = check.revents;
    return WaitResult::Ready;
  }
}

// ---- concurrent tasks ----

void RunAll(std::vector<std::function<void()>> tasks) {
  if (tasks.empty()) return;
  if (!InCoroutine()) {
    std::vector<std::future<void>> others;
    others.reserve(tasks.size() - 1);
    for (size_t i = 1; i < tasks.size(); ++i) others.push_back(std::async(std::launch::async, std::move(tasks[i])));
    tasks.front()();
    for (auto& f : others) f.wait();
    return;
  }
  struct Join {
    std::atomic<size_t> left;
    Event done;
  };
  auto join = std::make_shared<Join>();
  join->left = tasks.size();
  const asio::any_io_executor ex = tls_current->yield.get_executor();
  for (auto& task : tasks) {
    Spawn(ex, [join, task = std::move(task)] {
      task();
      if (--join->left == 0) join->done.Notify();
    });
  }
  join->done.Wait();
}

}  // namespace quillmar::fiber
