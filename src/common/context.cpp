#include "common/context.h"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/fiber.h"
#include "common/fiber_loop.h"

namespace quillmar {

namespace asio = boost::asio;

namespace {

enum Reason : int { KRunning = 0, KCanceled = 1, KDeadline = 2 };

}  // namespace

class DeadlineQueue;

struct Context::CancelState {
  std::stop_source source;
  std::atomic<int> reason{KRunning};
  std::optional<std::stop_callback<std::function<void()>>> parent_link;
  // Set once before the state is shared; the entry is guarded by the queue's lock.
  std::shared_ptr<DeadlineQueue> queue;
  bool timed = false;
  std::multimap<Clock::time_point, std::pair<std::weak_ptr<CancelState>, CancelState*>>::iterator timer_entry;

  void Cancel(int why) {
    int expected = KRunning;
    if (reason.compare_exchange_strong(expected, why)) source.request_stop();
  }
  ~CancelState();
};

struct Context::Node {
  std::shared_ptr<const Node> parent;
  std::shared_ptr<CancelState> cancel;  // nearest cancellable scope, inherited
  std::optional<Clock::time_point> deadline;
  std::string key;
  std::any value;
  bool has_value = false;
};

namespace {

constexpr Context::Clock::time_point kNever = Context::Clock::time_point::max();

}  // namespace

/// Cancels the contexts whose deadline has come, from one timer on one event
/// loop, so that a request's deadline fires on the loop that serves it.
/// Schedule and Remove are safe from any thread. Once its loop is gone the
/// queue fires nothing more; the contexts still report Done by the clock.
class DeadlineQueue : public std::enable_shared_from_this<DeadlineQueue> {
 public:
  // The raw pointer lets the timer clear `timed` of a state whose destructor
  // is waiting for the lock; it is never dereferenced otherwise.
  using Entries =
      std::multimap<Context::Clock::time_point, std::pair<std::weak_ptr<Context::CancelState>, Context::CancelState*>>;

  explicit DeadlineQueue(asio::io_context& loop) : loop_(loop.get_executor()), timer_(std::in_place, loop) {}

  void Schedule(const std::shared_ptr<Context::CancelState>& state, Context::Clock::time_point at) {
    state->queue = shared_from_this();
    bool arm_here = false;
    {
      std::lock_guard lock(mu_);
      state->timer_entry =
          entries_.emplace(at, std::make_pair(std::weak_ptr<Context::CancelState>(state), state.get()));
      state->timed = true;
      // Requests mostly share one timeout, so a new deadline usually comes
      // after the time the timer is set for: moving it for each would cost a
      // timer operation per request, and from a script thread a hop to the loop.
      if (at < armed_ && !detached_) {
        armed_ = at;
        // Posted under the lock: the loop cannot be torn down meanwhile.
        if (loop_.running_in_this_thread()) {
          arm_here = true;
        } else {
          asio::post(loop_, [self = shared_from_this()] { self->Arm(); });
        }
      }
    }
    if (arm_here) Arm();
  }

  void Remove(Context::CancelState* state) {
    std::lock_guard lock(mu_);
    if (state->timed) {
      entries_.erase(state->timer_entry);
      state->timed = false;
    }
  }

  // The loop is going away, and its timer with it. Runs while the loop is
  // torn down, when no thread runs it any more.
  void Detach() {
    std::lock_guard lock(mu_);
    detached_ = true;
    timer_.reset();
  }

 private:
  // On the loop: sets the timer for the earliest deadline.
  void Arm() {
    Context::Clock::time_point at = kNever;
    {
      std::lock_guard lock(mu_);
      if (detached_) return;
      if (!entries_.empty()) at = entries_.begin()->first;
      armed_ = at;
    }
    if (at == kNever) {
      timer_->cancel();
      return;
    }
    timer_->expires_at(at);
    timer_->async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      self->loop_.on_work_started();
      if (!ec) self->Fire();
    });
    // A deadline far ahead must not keep the loop running once everything
    // else on it has ended: the wait does not count as the loop's work.
    loop_.on_work_finished();
  }

  void Fire() {
    std::unique_lock lock(mu_);
    while (!entries_.empty() && entries_.begin()->first <= Context::Clock::now()) {
      auto first = entries_.begin();
      std::shared_ptr<Context::CancelState> state = first->second.first.lock();
      // An expired state's destructor is blocked on our lock and will look at `timed`.
      first->second.second->timed = false;
      entries_.erase(first);
      if (!state) continue;
      lock.unlock();
      state->Cancel(KDeadline);
      state.reset();  // may run the destructor, which takes the lock
      lock.lock();
    }
    armed_ = kNever;
    lock.unlock();
    Arm();
  }

  asio::io_context::executor_type loop_;
  std::optional<asio::steady_timer> timer_;  // used on the loop only
  std::mutex mu_;
  Entries entries_;
  Context::Clock::time_point armed_ = kNever;  // when the timer fires next
  bool detached_ = false;
};

namespace {

// One queue per event loop, living as long as the loop.
class DeadlineService : public asio::execution_context::service {
 public:
  using key_type = DeadlineService;
  static inline asio::execution_context::id id;

  explicit DeadlineService(asio::execution_context& owner) : service(owner) {}

  std::shared_ptr<DeadlineQueue> Queue(asio::io_context& loop) {
    std::lock_guard lock(mu_);
    if (!queue_) queue_ = std::make_shared<DeadlineQueue>(loop);
    return queue_;
  }

 private:
  void shutdown() override {
    std::lock_guard lock(mu_);
    if (queue_) queue_->Detach();
    queue_.reset();
  }

  std::mutex mu_;
  std::shared_ptr<DeadlineQueue> queue_;
};

// Code outside any loop (start-up, tools, queue consumers, tests) times its
// deadlines on a loop of its own, stopped and joined when the process ends.
class Standby {
 public:
  Standby() : thread_([this] { io_.run(); }) {}
  ~Standby() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  asio::io_context& Loop() { return io_; }

 private:
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread thread_;
};

asio::io_context& StandbyContext() {
  static Standby standby;
  return standby.Loop();
}

std::shared_ptr<DeadlineQueue> QueueOfThisThread() {
  // Every loop of this server is an io_context; any other executor gets the standby loop.
  asio::any_io_executor home = fiber::HomeLoop();
  const auto* on_loop = home ? home.target<asio::io_context::executor_type>() : nullptr;
  asio::io_context& loop = on_loop != nullptr ? on_loop->context() : StandbyContext();
  return asio::use_service<DeadlineService>(loop).Queue(loop);
}

}  // namespace

asio::any_io_executor fiber::StandbyLoop() { return StandbyContext().get_executor(); }

Context::CancelState::~CancelState() {
  if (queue) queue->Remove(this);
}

Context Context::Background() {
  static const auto kRoot = std::make_shared<const Node>();
  return Context(kRoot);
}

std::optional<Context::Clock::time_point> Context::Deadline() const { return node_->deadline; }

bool Context::Done() const {
  if (node_->cancel && node_->cancel->reason.load() != KRunning) return true;
  return node_->deadline && Clock::now() >= *node_->deadline;
}

Error Context::Err() const {
  int why = node_->cancel ? node_->cancel->reason.load() : KRunning;
  if (why == KCanceled) return Canceled();
  if (why == KDeadline || (node_->deadline && Clock::now() >= *node_->deadline)) return DeadlineExceeded();
  return {};
}

const std::any* Context::Value(std::string_view key) const {
  for (const Node* n = node_.get(); n; n = n->parent.get()) {
    if (n->has_value && n->key == key) return &n->value;
  }
  return nullptr;
}

Context::Registration Context::OnDone(std::function<void()> fn) const {
  if (!node_->cancel) return nullptr;  // never done
  return std::make_unique<std::stop_callback<std::function<void()>>>(node_->cancel->source.get_token(),
                                                                     std::move(fn));
}

bool Context::WaitFor(Clock::duration timeout) const {
  // An event nobody notifies, waited on until this context or the timeout
  // ends: a request coroutine is suspended meanwhile, a thread blocks.
  auto [bounded, stop] = WithTimeout(timeout);
  fiber::Event never;
  never.Wait(bounded);
  stop();
  return Done();
}

Context Context::WithValue(std::string key, std::any value) const {
  auto n = std::make_shared<Node>();
  n->parent = node_;
  n->cancel = node_->cancel;
  n->deadline = node_->deadline;
  n->key = std::move(key);
  n->value = std::move(value);
  n->has_value = true;
  return Context(std::move(n));
}

std::pair<Context, Context::CancelFunc> Context::Derive(std::optional<Clock::time_point> deadline) const {
  auto state = std::make_shared<CancelState>();
  if (node_->cancel) {
    std::weak_ptr<CancelState> weak = state;
    std::shared_ptr<CancelState> parent = node_->cancel;
    // The child takes the parent's reason, so a deadline stays a deadline below.
    state->parent_link.emplace(parent->source.get_token(), [weak, parent_raw = parent.get()] {
      if (auto s = weak.lock()) s->Cancel(parent_raw->reason.load());
    });
  }
  auto n = std::make_shared<Node>();
  n->parent = node_;
  n->cancel = state;
  n->deadline = node_->deadline;
  if (deadline && (!n->deadline || *deadline < *n->deadline)) {
    n->deadline = deadline;
    if (Clock::now() >= *deadline) {
      state->Cancel(KDeadline);
    } else {
      QueueOfThisThread()->Schedule(state, *deadline);
    }
  }
  std::weak_ptr<CancelState> weak = state;
  CancelFunc cancel = [weak] {
    if (auto s = weak.lock()) s->Cancel(KCanceled);
  };
  return {Context(std::move(n)), std::move(cancel)};
}

std::pair<Context, Context::CancelFunc> Context::WithCancel() const { return Derive(std::nullopt); }

std::pair<Context, Context::CancelFunc> Context::WithDeadline(Clock::time_point deadline) const {
  return Derive(deadline);
}

std::pair<Context, Context::CancelFunc> Context::WithTimeout(Clock::duration timeout) const {
  return Derive(Clock::now() + timeout);
}

Error Context::Canceled() {
  static const Error kErr = errors::New("context canceled");
  return kErr;
}

Error Context::DeadlineExceeded() {
  static const Error kErr = errors::New("context deadline exceeded");
  return kErr;
}

}  // namespace quillmar
