#include "common/context.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "common/fiber.h"

namespace quillmar {

namespace {

enum Reason : int { kRunning = 0, kCanceled = 1, kDeadline = 2 };

}  // namespace

struct Context::CancelState {
  std::stop_source source;
  std::atomic<int> reason{kRunning};
  std::optional<std::stop_callback<std::function<void()>>> parent_link;
  // `scheduled` is set once before the state is shared; `timed` and
  // `timer_entry` are guarded by the timer's lock.
  bool scheduled = false;
  bool timed = false;
  std::multimap<Clock::time_point, std::pair<std::weak_ptr<CancelState>, CancelState*>>::iterator timer_entry;

  void Cancel(int why) {
    int expected = kRunning;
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

/// One thread that cancels contexts whose deadline has come.
class DeadlineTimer {
 public:
  // The raw pointer lets the loop clear `timed` of a state whose destructor is
  // waiting for the lock; it is never dereferenced otherwise.
  using Entries =
      std::multimap<Context::Clock::time_point, std::pair<std::weak_ptr<Context::CancelState>, Context::CancelState*>>;

  static DeadlineTimer& Get() {
    // Leaked on purpose: contexts may outlive static destruction.
    static auto* timer = new DeadlineTimer();
    return *timer;
  }

  void Schedule(const std::shared_ptr<Context::CancelState>& state, Context::Clock::time_point at) {
    state->scheduled = true;
    std::lock_guard lock(mu_);
    state->timer_entry = entries_.emplace(at, std::make_pair(std::weak_ptr<Context::CancelState>(state), state.get()));
    state->timed = true;
    if (!started_) {
      started_ = true;
      std::thread([this] { Loop(); }).detach();
    }
    // Requests mostly share one timeout, so a new deadline usually comes after
    // the time the thread already sleeps until: waking it for each would cost
    // two thread switches per request.
    if (at < wake_at_) {
      wake_at_ = at;
      cv_.notify_one();
    }
  }

  void Remove(Context::CancelState* state) {
    std::lock_guard lock(mu_);
    if (state->timed) {
      entries_.erase(state->timer_entry);
      state->timed = false;
    }
  }

 private:
  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      const Context::Clock::time_point now = Context::Clock::now();
      if (entries_.empty() || now < entries_.begin()->first) {
        // With nothing queued, keep the time already chosen: one spurious
        // wake-up is cheaper than one for every deadline scheduled meanwhile.
        if (!entries_.empty()) {
          wake_at_ = entries_.begin()->first;
        } else if (wake_at_ <= now) {
          wake_at_ = kNever;
        }
        if (wake_at_ == kNever) {
          cv_.wait(lock);
        } else {
          // A copy: Schedule may move wake_at_ while this thread waits.
          const Context::Clock::time_point until = wake_at_;
          cv_.wait_until(lock, until);
        }
        continue;
      }
      auto first = entries_.begin();
      std::shared_ptr<Context::CancelState> state = first->second.first.lock();
      // An expired state's destructor is blocked on our lock and will look at `timed`.
      first->second.second->timed = false;
      entries_.erase(first);
      if (!state) continue;
      lock.unlock();
      state->Cancel(kDeadline);
      state.reset();  // may run the destructor, which takes the lock
      lock.lock();
    }
  }

  static constexpr Context::Clock::time_point kNever = Context::Clock::time_point::max();

  std::mutex mu_;
  std::condition_variable cv_;
  Entries entries_;
  // When the thread wakes next on its own (kNever: only when told).
  Context::Clock::time_point wake_at_ = kNever;
  bool started_ = false;
};

}  // namespace

Context::CancelState::~CancelState() {
  if (scheduled) DeadlineTimer::Get().Remove(this);
}

Context Context::Background() {
  static const auto root = std::make_shared<const Node>();
  return Context(root);
}

std::optional<Context::Clock::time_point> Context::Deadline() const { return node_->deadline; }

bool Context::Done() const {
  if (node_->cancel && node_->cancel->reason.load() != kRunning) return true;
  return node_->deadline && Clock::now() >= *node_->deadline;
}

Error Context::Err() const {
  int why = node_->cancel ? node_->cancel->reason.load() : kRunning;
  if (why == kCanceled) return Canceled();
  if (why == kDeadline || (node_->deadline && Clock::now() >= *node_->deadline)) return DeadlineExceeded();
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
      state->Cancel(kDeadline);
    } else {
      DeadlineTimer::Get().Schedule(state, *deadline);
    }
  }
  std::weak_ptr<CancelState> weak = state;
  CancelFunc cancel = [weak] {
    if (auto s = weak.lock()) s->Cancel(kCanceled);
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
  static const Error err = errors::New("context canceled");
  return err;
}

Error Context::DeadlineExceeded() {
  static const Error err = errors::New("context deadline exceeded");
  return err;
}

}  // namespace quillmar
