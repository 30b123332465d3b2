/*
 * Hands out one cached access token to many callers while a single caller at a time fetches its
 * replacement. mu_ guards token_ and flight_ and is not held during the fetch. A caller that needs
 * a new token and finds no Flight creates one and leads it; the others use the still valid token
 * or wait for the Flight's event.
 */
#include "google/token_cache.h"

#include "common/log.h"

namespace quillmar::google {

Clock::time_point cachedTokenSource::RenewAt(const FetchedToken& token) {
  // A 3600-second token is renewed 60 seconds before expiry, a 90-second one 45 seconds before, so
  // a short-lived token is not due the moment it arrives.
  return token.expiry - std::min(kRenewEarly, token.lifetime / 2);
}

Result<std::string> cachedTokenSource::Token(const Context& ctx) {
  for (;;) {
    std::shared_ptr<Flight> flight;
    bool lead = false;
    {
      std::lock_guard lock(mu_);
      const Clock::time_point now = Clock::now();
      if (token_ && now < RenewAt(*token_)) return token_->access_token;
      const bool still_valid = token_ && now < token_->expiry;
      if (flight_) {
        if (still_valid) return token_->access_token;  // someone is renewing it
        flight = flight_;
      } else {
        flight = flight_ = std::make_shared<Flight>();
        lead = true;
      }
    }
    if (lead) return FetchAsLeader(ctx, flight);
    if (!flight->done.Wait(ctx)) {
      return errors::Wrap("waiting for an access token: " + ctx.Err().Text(), ctx.Err());
    }
    // The leader's context ended, not necessarily this one, so a waiter with time left goes round
    // again and may lead.
    if (flight->fetcher_gave_up && !ctx.Done()) continue;
    const Result<FetchedToken>& result = *flight->result;
    if (!result.ok()) return result.error();
    return result->access_token;
  }
}

Result<std::string> cachedTokenSource::FetchAsLeader(const Context& ctx, const std::shared_ptr<Flight>& flight) {
  std::optional<Result<FetchedToken>> fetched;
  // An escaping exception would leave flight_ set and its waiters without a notification, so it
  // becomes an ordinary error.
  try {
    fetched.emplace(fetcher_->Fetch(ctx));
  } catch (...) {
    fetched.emplace(errors::New("fetching an access token was interrupted"));
  }
  std::optional<std::string> fallback;
  {
    std::lock_guard lock(mu_);
    if (fetched->ok()) {
      token_ = **fetched;
    } else if (token_ && Clock::now() < token_->expiry) {
      fallback = token_->access_token;
    }
    // Cleared under the same lock that stores the token, so no caller can find the flight gone but
    // the new token not yet there.
    flight_.reset();
    flight->fetcher_gave_up = !fetched->ok() && ctx.Done();
    flight->result = *fetched;
  }
  // Must follow the writes to the flight: woken waiters read its result without the lock.
  flight->done.Notify();
  if (fetched->ok()) return (*fetched)->access_token;
  if (fallback) {
    log::Printf("renewing an access token failed, the current one stays in use until it expires: {}",
                fetched->error().Text());
    return *fallback;
  }
  return fetched->error();
}

}  // namespace quillmar::google
