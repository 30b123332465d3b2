#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "common/fiber.h"

namespace quillmar {

/// A keyed cache that loads each missing key once. The first caller for a key
/// loads it with no lock held; callers for the same key that arrive meanwhile
/// wait for that load, each until its own context ends (then they get the
/// context's error); callers for other keys are never held back by a slow
/// load. Only successful loads are kept: the next caller tries a failed one
/// again. A load that failed because its caller's context ended says nothing
/// about the key, so its waiters load again themselves. Safe from any number
/// of threads.
template <class V>
class SingleFlightCache {
 public:
  using Loader = std::function<Result<V>()>;

  /// The kept value of `key`, or what `load` returns for it. `load` runs on
  /// the calling thread and should honour `ctx`. A waiter whose context ends
  /// gets ctx.Err(), passed through `wait_ended` when given.
  Result<V> Get(std::string_view key, const Context& ctx, const Loader& load,
                const std::function<Error(const Error&)>& wait_ended = nullptr) {
    for (;;) {
      std::shared_ptr<Flight> flight;
      bool mine = false;
      {
        std::shared_lock read(mu_);
        if (auto it = kept_.find(key); it != kept_.end()) return it->second;
      }
      {
        std::unique_lock write(mu_);
        if (auto it = kept_.find(key); it != kept_.end()) return it->second;
        if (auto it = flying_.find(key); it != flying_.end()) {
          flight = it->second;
        } else {
          flight = std::make_shared<Flight>();
          flying_.emplace(std::string(key), flight);
          mine = true;
        }
      }
      if (!mine) {
        if (!flight->done.Wait(ctx)) return wait_ended ? wait_ended(ctx.Err()) : ctx.Err();
        if (flight->loader_gave_up && !ctx.Done()) continue;
        return *flight->result;
      }
      std::optional<Result<V>> loaded;
      try {
        loaded.emplace(load());
      } catch (...) {
        // Waiters must never be left hanging, whatever the loader throws.
        Land(key, *flight, errors::New("loading was interrupted"), false);
        throw;
      }
      Land(key, *flight, *loaded, !loaded->ok() && ctx.Done());
      return *std::move(loaded);
    }
  }

 private:
  struct Flight {
    fiber::Event done;
    std::optional<Result<V>> result;
    bool loader_gave_up = false;
  };

  void Land(std::string_view key, Flight& flight, const Result<V>& loaded, bool gave_up) {
    {
      std::unique_lock write(mu_);
      if (loaded.ok()) kept_.emplace(std::string(key), *loaded);
      flying_.erase(flying_.find(key));
      flight.loader_gave_up = gave_up;
      flight.result.emplace(loaded);
    }
    flight.done.Notify();
  }

  std::shared_mutex mu_;
  std::map<std::string, V, std::less<>> kept_;
  std::map<std::string, std::shared_ptr<Flight>, std::less<>> flying_;
};

}  // namespace quillmar
