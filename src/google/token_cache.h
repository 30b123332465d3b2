#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "common/fiber.h"
#include "google/token.h"
#include "interfaces/credentials.h"

namespace quillmar::google {

/// Keeps the token of one fetcher and renews it before it expires: a minute
/// early, or halfway through the lifetime of a shorter-lived token. While a
/// renewal runs, the other callers go on with the token that is still valid;
/// when there is none, callers that arrive during a fetch wait for it, each
/// until its own context ends, and a fetch whose caller gave up is started
/// again by the next waiter. A failed renewal leaves the current token in use
/// until it expires. Safe from any number of threads.
class cachedTokenSource final : public interfaces::AccessTokenSourceInterface {
 public:
  static constexpr Clock::duration kRenewEarly = std::chrono::seconds(60);

  explicit cachedTokenSource(std::shared_ptr<TokenFetcherInterface> fetcher) : fetcher_(std::move(fetcher)) {}

  Result<std::string> Token(const Context& ctx) override;

 private:
  struct Flight {
    fiber::Event done;
    std::optional<Result<FetchedToken>> result;
    bool fetcher_gave_up = false;
  };

  static Clock::time_point RenewAt(const FetchedToken& token);
  Result<std::string> FetchAsLeader(const Context& ctx, const std::shared_ptr<Flight>& flight);

  std::shared_ptr<TokenFetcherInterface> fetcher_;
  std::mutex mu_;
  std::optional<FetchedToken> token_;
  std::shared_ptr<Flight> flight_;
};

}  // namespace quillmar::google
