#include "rest/impl/curl_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/fiber.h"
#include "common/fiber_loop.h"
#include "common/normalize.h"
#include "rest/request_builder.h"

namespace quillmar::rest::impl {

namespace {

namespace asio = boost::asio;

// Body bytes held for a slow reader before the transfer pauses: the proxy
// streams through this much at most, however large the answer.
constexpr size_t kBufferCap = size_t{256} * 1024;
// An answer's header block is outside input: bounded in fields and bytes.
constexpr size_t kMaxHeaderFields = 256;
constexpr size_t kMaxHeaderBytes = size_t{256} * 1024;
constexpr long kMaxRedirects = 10;
// Idle connections a loop keeps when the connection file sets no bound. curl's
// own default (four per transfer in progress) shrinks as a burst ends, so a
// loop closed connections it needed again a moment later.
constexpr long kDefaultMaxIdlePerLoop = 100;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

long ClampLong(int64_t n) { return n > std::numeric_limits<long>::max() ? std::numeric_limits<long>::max() : long(n); }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

bool EqualsFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

// Scheme, host and port: the unit the per-host bounds count. Lower case, so
// that "HTTP://A" and "http://a" share their slots.
std::string HostKey(std::string_view url) {
  size_t scheme_end = url.find("://");
  size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string key(url.substr(0, end == std::string_view::npos ? url.size() : end));
  if (size_t at = key.rfind('@'); at != std::string::npos && at > start) key.erase(start, at + 1 - start);
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return key;
}


// The state of one exchange, shared by the loop that drives it and the caller
// that reads it. Everything below `mu` is guarded by it.
struct Transfer {
  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (header_list != nullptr) curl_slist_free_all(header_list);
  }

  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string body;  // curl reads the request body from here
  std::string method;
  std::string url;
  char errbuf[CURL_ERROR_SIZE] = {};
  fiber::Event removed;  // the loop has let go of the easy handle

  std::mutex mu;
  std::shared_ptr<fiber::Event> wake;
  HttpHeaders building;
  std::string last_field;
  int building_status = 0;
  bool building_location = false;
  size_t header_fields = 0;
  size_t header_bytes = 0;
  bool headers_final = false;
  int status = 0;
  HttpHeaders headers;
  std::string buffer;
  bool paused = false;
  bool finished = false;
  bool aborted = false;
  std::optional<std::chrono::steady_clock::time_point> request_sent_at;  // the latest request's
  uint64_t requests_sent = 0;
  CURLcode result = CURLE_OK;
  std::string failure;  // our own reason for stopping the transfer

  void WakeLocked() {
    if (auto ev = std::move(wake)) ev->Notify();
    wake.reset();
  }

  void FinalHeadersLocked(int code) {
    if (headers_final) return;
    headers_final = true;
    status = code;
    headers = std::move(building);
    building.clear();
  }

  std::string ErrorText() const {
    std::string detail = !failure.empty()  ? failure
                         : errbuf[0] != 0 ? std::string(errbuf)
                                          : std::string(curl_easy_strerror(result));
    return fmt::format("{} \"{}\": {}", method, UrlForLog(url), detail);
  }
};

template <class Pred>
bool WaitFor(Transfer& t, const Context& ctx, Pred ready) {
  for (;;) {
    std::shared_ptr<fiber::Event> ev;
    {
      std::lock_guard lock(t.mu);
      if (ready()) return true;
      if (!t.wake) t.wake = std::make_shared<fiber::Event>();
      ev = t.wake;
    }
    if (!ev->Wait(ctx)) {
      std::lock_guard lock(t.mu);
      return ready();
    }
  }
}

size_t HeaderLine(char* data, size_t size, size_t count, void* userp) {
  auto& t = *static_cast<Transfer*>(userp);
  const size_t len = size * count;
  std::string_view line(data, len);
  std::lock_guard lock(t.mu);
  if (line.substr(0, 5) == "HTTP/") {
    // A new answer begins (after a redirect or an interim 1xx): forget the last one's fields.
    t.building.clear();
    t.header_fields = 0;
    t.header_bytes = 0;
    t.building_location = false;
    t.last_field.clear();
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    t.building_status = int(code);
    return len;
  }
  if (Trim(line).empty()) {
    const int code = t.building_status;
    const bool followed = t.building_location && (code == 301 || code == 302 || code == 303 || code == 307 || code == 308);
    if (code >= 200 && !followed && !t.headers_final) {
      t.FinalHeadersLocked(code);
      t.WakeLocked();
    }
    return len;
  }
  if (t.headers_final) return len;  // trailers: not part of the answer's header
  t.header_bytes += len;
  if (++t.header_fields > kMaxHeaderFields || t.header_bytes > kMaxHeaderBytes) {
    t.failure = "response header too large";
    return 0;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded line continues the previous field's value.
    auto it = t.building.find(t.last_field);
    if (it != t.building.end() && !it->second.empty()) {
      it->second.back().append(" ").append(Trim(line));
    }
    return len;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string name = CanonicalHeaderKey(Trim(line.substr(0, colon)));
  if (name.empty()) return len;
  if (EqualsFold(name, "Location")) t.building_location = true;
  t.building[name].emplace_back(Trim(line.substr(colon + 1)));
  t.last_field = std::move(name);
  return len;
}

size_t BodyPiece(char* data, size_t size, size_t count, void* userp) {
  auto& t = *static_cast<Transfer*>(userp);
  const size_t len = size * count;
  std::lock_guard lock(t.mu);
  if (!t.headers_final) t.FinalHeadersLocked(t.building_status);
  if (t.buffer.size() >= kBufferCap) {
    t.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  t.buffer.append(data, len);
  t.WakeLocked();
  return len;
}

// A connection is ready and the request goes out next.
int OnRequestReady(void* userp, char* /*remote_ip*/, char* /*local_ip*/, int /*remote_port*/,
                   int /*local_port*/) noexcept {
  auto& t = *static_cast<Transfer*>(userp);
  std::lock_guard lock(t.mu);
  t.request_sent_at = std::chrono::steady_clock::now();
  ++t.requests_sent;
  t.WakeLocked();
  return CURL_PREREQFUNC_OK;
}

// Nothing may be thrown through curl: a failure inside a callback ends the transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* userp) noexcept {
  try {
    return HeaderLine(data, size, count, userp);
  } catch (...) {
    return 0;
  }
}

size_t OnBody(char* data, size_t size, size_t count, void* userp) noexcept {
  try {
    return BodyPiece(data, size, count, userp);
  } catch (...) {
    return 0;
  }
}

// One multi handle driven on one loop: every call into it runs on its strand.
class LoopDriver final : public std::enable_shared_from_this<LoopDriver> {
 public:
  LoopDriver(const asio::any_io_executor& loop, const HttpClientSettings& settings)
      : strand_(asio::make_strand(loop)), timer_(strand_), multi_(curl_multi_init()) {
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &LoopDriver::OnSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &LoopDriver::OnTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS,
                      settings.max_idle_connections > 0 ? ClampLong(settings.max_idle_connections)
                                                        : kDefaultMaxIdlePerLoop);
    if (settings.max_connections_per_host > 0) {
      curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, ClampLong(settings.max_connections_per_host));
    }
  }

  ~LoopDriver() {
    for (auto& [easy, transfer] : active_) curl_multi_remove_handle(multi_, easy);
    curl_multi_cleanup(multi_);
    for (auto& [fd, watch] : sockets_) {
      watch->gone = true;
      watch->descriptor.release();
    }
  }

  LoopDriver(const LoopDriver&) = delete;
  LoopDriver& operator=(const LoopDriver&) = delete;

  void Start(std::shared_ptr<Transfer> t) {
    asio::post(strand_, [self = shared_from_this(), t = std::move(t)] {
      CURLMcode rc = curl_multi_add_handle(self->multi_, t->easy);
      if (rc != CURLM_OK) {
        std::lock_guard lock(t->mu);
        t->finished = true;
        t->failure = curl_multi_strerror(rc);
        t->WakeLocked();
        t->removed.Notify();
        return;
      }
      self->active_.emplace(t->easy, t);
    });
  }

  /// Ends the transfer where it stands; `removed` is notified once the loop let go.
  void Abort(std::shared_ptr<Transfer> t) {
    asio::post(strand_, [self = shared_from_this(), t = std::move(t)] {
      auto it = self->active_.find(t->easy);
      if (it == self->active_.end()) return;  // ended already
      curl_multi_remove_handle(self->multi_, t->easy);
      self->active_.erase(it);
      {
        std::lock_guard lock(t->mu);
        t->finished = true;
        t->aborted = true;
        t->WakeLocked();
      }
      t->removed.Notify();
    });
  }

  void Resume(std::shared_ptr<Transfer> t) {
    asio::post(strand_, [self = shared_from_this(), t = std::move(t)] {
      if (self->active_.count(t->easy) == 0) return;
      curl_easy_pause(t->easy, CURLPAUSE_CONT);
      self->CollectDone();
    });
  }

  /// Drops the wait of the multi's timer, so that an idle driver holds nothing on its loop.
  void Quiesce() {
    asio::post(strand_, [self = shared_from_this()] { self->timer_.cancel(); });
  }

 private:
  struct Watch {
    explicit Watch(const asio::strand<asio::any_io_executor>& strand) : descriptor(strand) {}
    asio::posix::stream_descriptor descriptor;
    int want = 0;
    bool reading = false;
    bool writing = false;
    bool gone = false;
  };

  static int OnSocket(CURL* easy, curl_socket_t fd, int what, void* userp, void* socketp) noexcept {
    try {
      return static_cast<LoopDriver*>(userp)->WatchSocket(easy, fd, what, socketp);
    } catch (...) {
      return -1;
    }
  }

  static int OnTimer(CURLM* /*multi*/, long timeout_ms, void* userp) noexcept {
    try {
      return static_cast<LoopDriver*>(userp)->Schedule(timeout_ms);
    } catch (...) {
      return -1;
    }
  }

  int WatchSocket(CURL* /*easy*/, curl_socket_t fd, int what, void* socketp) {
    if (what == CURL_POLL_REMOVE) {
      auto it = sockets_.find(fd);
      if (it != sockets_.end()) {
        it->second->gone = true;
        it->second->descriptor.release();  // curl closes the socket itself
        sockets_.erase(it);
      }
      return 0;
    }
    std::shared_ptr<Watch>& watch = sockets_[fd];
    if (watch && socketp != watch.get()) {
      // A new socket under the number of one that went without a word: start afresh.
      watch->gone = true;
      watch->descriptor.release();
      watch.reset();
    }
    if (!watch) {
      watch = std::make_shared<Watch>(strand_);
      boost::system::error_code ec;
      watch->descriptor.assign(fd, ec);
      if (ec) {
        sockets_.erase(fd);
        return -1;
      }
      curl_multi_assign(multi_, fd, watch.get());
    }
    watch->want = what;
    Arm(fd, watch);
    return 0;
  }

  int Schedule(long timeout_ms) {
    timer_.cancel();
    if (timeout_ms < 0) return 0;
    // Never act from inside curl's own call: the action runs on a later turn of
    // the loop. Due now (every new transfer): posted, without arming a timer
    // twice per call.
    if (timeout_ms == 0) {
      if (!due_now_posted_) {
        due_now_posted_ = true;
        asio::post(strand_, [weak = weak_from_this()] {
          auto driver = weak.lock();
          if (!driver) return;
          driver->due_now_posted_ = false;
          driver->Act(CURL_SOCKET_TIMEOUT, 0);
        });
      }
      return 0;
    }
    timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    timer_.async_wait(asio::bind_executor(strand_, [weak = weak_from_this()](boost::system::error_code ec) {
      auto driver = weak.lock();
      if (ec || !driver) return;
      driver->Act(CURL_SOCKET_TIMEOUT, 0);
    }));
    return 0;
  }

  void Arm(curl_socket_t fd, const std::shared_ptr<Watch>& watch) {
    ArmOne(fd, watch, CURL_POLL_IN, asio::posix::stream_descriptor::wait_read, &Watch::reading, CURL_CSELECT_IN);
    ArmOne(fd, watch, CURL_POLL_OUT, asio::posix::stream_descriptor::wait_write, &Watch::writing, CURL_CSELECT_OUT);
  }

  // One direction of a watch: waits while curl wants it and no wait is pending.
  void ArmOne(curl_socket_t fd, const std::shared_ptr<Watch>& watch, int wanted,
              asio::posix::stream_descriptor::wait_type direction, bool Watch::*pending, int ready) {
    if ((watch->want & wanted) == 0 || watch.get()->*pending) return;
    watch.get()->*pending = true;
    watch->descriptor.async_wait(
        direction, asio::bind_executor(strand_, [self = shared_from_this(), fd, watch, pending,
                                                 ready](boost::system::error_code ec) {
          watch.get()->*pending = false;
          if (watch->gone || ec == asio::error::operation_aborted) return;
          self->Act(fd, ec ? CURL_CSELECT_ERR : ready);
          if (!watch->gone) self->Arm(fd, watch);
        }));
  }

  void Act(curl_socket_t fd, int events) {
    int running = 0;
    curl_multi_socket_action(multi_, fd, events, &running);
    CollectDone();
  }

  void CollectDone() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      const CURLcode result = msg->data.result;
      curl_multi_remove_handle(multi_, easy);
      auto it = active_.find(easy);
      if (it == active_.end()) continue;
      std::shared_ptr<Transfer> t = std::move(it->second);
      active_.erase(it);
      {
        std::lock_guard lock(t->mu);
        t->finished = true;
        t->result = result;
        if (result == CURLE_OK && !t->headers_final) {
          long code = 0;
          curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
          t->FinalHeadersLocked(int(code));
        }
        t->WakeLocked();
      }
      t->removed.Notify();
    }
  }

  asio::strand<asio::any_io_executor> strand_;
  asio::steady_timer timer_;
  bool due_now_posted_ = false;  // an action for a timeout of 0 is on its way
  CURLM* multi_;
  std::map<curl_socket_t, std::shared_ptr<Watch>> sockets_;
  std::map<CURL*, std::shared_ptr<Transfer>> active_;
};

// Exchanges in flight per host, across every loop; with a cap, callers beyond
// it wait for a slot in arrival order, each until its own context ends.
class HostSlots {
 public:
  /// The number in flight for the host, this one included.
  Result<int64_t> Acquire(const std::string& host, int64_t cap, const Context& ctx) {
    std::shared_ptr<fiber::Event> ev;
    {
      std::lock_guard lock(mu_);
      Host& h = hosts_[host];
      if (cap <= 0 || h.in_flight < cap) return ++h.in_flight;
      ev = std::make_shared<fiber::Event>();
      h.waiting.push_back(ev);
    }
    if (ev->Wait(ctx)) return InFlight(host);
    {
      std::lock_guard lock(mu_);
      Host& h = hosts_[host];
      auto it = std::find(h.waiting.begin(), h.waiting.end(), ev);
      if (it != h.waiting.end()) {
        h.waiting.erase(it);
        return ctx.Err();
      }
    }
    Release(host);  // the slot came with the cancellation
    return ctx.Err();
  }

  void Release(const std::string& host) {
    std::lock_guard lock(mu_);
    auto it = hosts_.find(host);
    if (it == hosts_.end()) return;
    Host& h = it->second;
    if (!h.waiting.empty()) {
      h.waiting.front()->Notify();  // the slot passes on; the count stays
      h.waiting.pop_front();
      return;
    }
    if (--h.in_flight <= 0) hosts_.erase(it);
  }

 private:
  struct Host {
    int64_t in_flight = 0;
    std::deque<std::shared_ptr<fiber::Event>> waiting;
  };

  int64_t InFlight(const std::string& host) {
    std::lock_guard lock(mu_);
    return hosts_[host].in_flight;
  }

  std::mutex mu_;
  std::map<std::string, Host> hosts_;
};

class hostSlot {
 public:
  hostSlot(HostSlots& slots, std::string host) : slots_(&slots), host_(std::move(host)) {}
  ~hostSlot() { slots_->Release(host_); }
  hostSlot(const hostSlot&) = delete;
  hostSlot& operator=(const hostSlot&) = delete;

 private:
  HostSlots* slots_;
  std::string host_;
};

// Aborts a transfer the caller gives up on and waits until the loop let go of it.
void AbortAndWait(LoopDriver& driver, const std::shared_ptr<Transfer>& t) {
  bool ended = false;
  {
    std::lock_guard lock(t->mu);
    ended = t->finished;  // the loop let go of it, or is about to say so
  }
  if (!ended) driver.Abort(t);
  t->removed.Wait();
}

std::string TimeoutText(const Transfer& t, std::string_view while_doing, const Context& caller) {
  std::string why = caller.Done() ? caller.Err().Text() : "Client.Timeout exceeded";
  return fmt::format("{} \"{}\": {} ({})", t.method, UrlForLog(t.url), why, while_doing);
}

class curlResponse final : public HttpClientResponse {
 public:
  curlResponse(std::shared_ptr<LoopDriver> driver, std::shared_ptr<Transfer> t, std::unique_ptr<hostSlot> slot,
               Context caller, Context ctx, Context::CancelFunc cancel)
      : driver_(std::move(driver)),
        t_(std::move(t)),
        slot_(std::move(slot)),
        caller_(std::move(caller)),
        ctx_(std::move(ctx)),
        cancel_(std::move(cancel)) {}

  ~curlResponse() override {
    AbortAndWait(*driver_, t_);
    t_.reset();
    slot_.reset();
    cancel_();
  }

  curlResponse(const curlResponse&) = delete;
  curlResponse& operator=(const curlResponse&) = delete;

  int StatusCode() const override { return t_->status; }
  const HttpHeaders& Headers() const override { return t_->headers; }

  Result<size_t> Read(std::string& into, size_t max) override {
    if (max == 0) return size_t{0};
    Transfer& t = *t_;
    if (!WaitFor(t, ctx_, [&t] { return !t.buffer.empty() || t.finished; })) {
      AbortAndWait(*driver_, t_);
      return errors::New(TimeoutText(t, "while reading body", caller_));
    }
    {
      std::lock_guard lock(t.mu);
      if (!t.buffer.empty()) {
        const size_t n = std::min(max, t.buffer.size());
        into.append(t.buffer, 0, n);
        t.buffer.erase(0, n);
        if (t.paused && t.buffer.size() < kBufferCap) {
          t.paused = false;
          driver_->Resume(t_);  // only posts: curl is called on the loop
        }
        return n;
      }
      if (t.aborted) return errors::New(TimeoutText(t, "while reading body", caller_));
      if (t.result != CURLE_OK || !t.failure.empty()) return errors::New(t.ErrorText());
    }
    return size_t{0};
  }

 private:
  std::shared_ptr<LoopDriver> driver_;
  std::shared_ptr<Transfer> t_;
  std::unique_ptr<hostSlot> slot_;
  Context caller_;
  Context ctx_;
  Context::CancelFunc cancel_;
};

class curlClient final : public HttpClient {
 public:
  explicit curlClient(const HttpClientSettings& settings) : settings_(settings) {
    if (settings_.timeout.count() <= 0) settings_.timeout = std::chrono::seconds(10);
  }

  ~curlClient() override {
    std::lock_guard lock(mu_);
    for (auto& [loop, driver] : drivers_) driver->Quiesce();
  }

  curlClient(const curlClient&) = delete;
  curlClient& operator=(const curlClient&) = delete;

  const HttpClientSettings& Settings() const override { return settings_; }

  Result<std::unique_ptr<HttpClientResponse>> Do(const Context& ctx, const HttpClientRequest& request) override {
    auto [xfer_ctx, cancel] = ctx.WithTimeout(settings_.timeout);
    struct cancelUnlessKept {
      Context::CancelFunc* fn;
      ~cancelUnlessKept() {
        if (fn != nullptr) (*fn)();
      }
    } cancel_guard{&cancel};

    auto t = std::make_shared<Transfer>();
    t->method = request.method;
    t->url = request.url;
    const std::string host = HostKey(request.url);
    Result<int64_t> in_flight = slots_.Acquire(host, settings_.max_connections_per_host, xfer_ctx);
    if (!in_flight.ok()) return errors::New(TimeoutText(*t, "waiting for a connection", ctx));
    auto slot = std::make_unique<hostSlot>(slots_, host);

    if (Error err = Prepare(*t, request, *in_flight)) return err;
    std::shared_ptr<LoopDriver> driver = DriverForThisLoop();
    driver->Start(t);

    const bool arrived = AwaitHeaders(*t, xfer_ctx);
    if (!arrived) {
      AbortAndWait(*driver, t);
      if (!xfer_ctx.Done()) {
        return errors::New(fmt::format("{} \"{}\": timeout awaiting response headers", t->method, UrlForLog(t->url)));
      }
      return errors::New(TimeoutText(*t, "awaiting headers", ctx));
    }
    bool failed = false;
    std::string failure;
    {
      std::lock_guard lock(t->mu);
      if (!t->headers_final) {
        failed = true;
        failure = t->ErrorText();
      }
    }
    if (failed) {
      t->removed.Wait();
      return errors::New(failure);
    }
    cancel_guard.fn = nullptr;
    return std::unique_ptr<HttpClientResponse>(
        new curlResponse(driver, std::move(t), std::move(slot), ctx, xfer_ctx, std::move(cancel)));
  }

 private:
  // Until the final header, the end of the transfer or the end of `ctx`. The
  // header limit runs from the moment each request (each redirect's too) is
  // about to be written, so dialling and TLS do not count against it.
  bool AwaitHeaders(Transfer& t, const Context& ctx) const {
    const auto limit = settings_.response_header_timeout;
    for (;;) {
      std::optional<Context::Clock::time_point> sent;
      uint64_t requests = 0;
      {
        std::lock_guard lock(t.mu);
        if (t.headers_final || t.finished) return true;
        sent = t.request_sent_at;
        requests = t.requests_sent;
      }
      Context wait_ctx = ctx;
      Context::CancelFunc cancel = [] {};
      if (limit.count() > 0 && sent) std::tie(wait_ctx, cancel) = ctx.WithDeadline(*sent + limit);
      const bool moved = WaitFor(t, wait_ctx, [&t, requests] {
        return t.headers_final || t.finished || (t.requests_sent != requests);
      });
      cancel();
      if (!moved) return false;
    }
  }

  Error Prepare(Transfer& t, const HttpClientRequest& request, int64_t in_flight) const {
    GlobalInit();
    t.easy = curl_easy_init();
    if (t.easy == nullptr) return errors::New("cannot create a transfer");
    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &OnRequestReady);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
    if (settings_.idle_connection_timeout.count() > 0) {
      curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, ClampLong(settings_.idle_connection_timeout.count()));
    }
    // A connection that would go idle beyond the host's idle bound is closed after use.
    if (settings_.max_idle_connections_per_host > 0 && in_flight > settings_.max_idle_connections_per_host) {
      curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    }

    const std::string& method = request.method;
    const bool sends_body = !request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
    t.body = request.body;
    if (method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (sends_body) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(t.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.body.data());
    } else {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    // POST keeps curl's own method, so that a 301/302/303 turns it into GET as browsers do.
    if (method != "GET" && method != "HEAD" && method != "POST") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    bool has_content_type = false;
    for (const auto& [name, value] : request.headers) {
      if (EqualsFold(name, "Content-Type")) has_content_type = true;
      // "Name:" would remove curl's own header; "Name;" sends an empty value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      t.header_list = curl_slist_append(t.header_list, line.c_str());
    }
    // Only what the query declares: no form content type, no 100-continue round trip.
    if (sends_body && !has_content_type) t.header_list = curl_slist_append(t.header_list, "Content-Type:");
    t.header_list = curl_slist_append(t.header_list, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
    return {};
  }

  std::shared_ptr<LoopDriver> DriverForThisLoop() {
    asio::any_io_executor loop = fiber::HomeLoop();
    if (!loop) loop = fiber::StandbyLoop();
    const void* key = &asio::query(loop, asio::execution::context);
    std::lock_guard lock(mu_);
    std::shared_ptr<LoopDriver>& driver = drivers_[key];
    if (!driver) driver = std::make_shared<LoopDriver>(loop, settings_);
    return driver;
  }

  HttpClientSettings settings_;
  HostSlots slots_;
  std::mutex mu_;
  std::map<const void*, std::shared_ptr<LoopDriver>> drivers_;
};

}  // namespace

std::shared_ptr<HttpClient> NewCurlClient(const HttpClientSettings& settings) {
  GlobalInit();
  return std::make_shared<curlClient>(settings);
}

}  // namespace quillmar::rest::impl
