/*
 * Times a wrapped handler and reports the elapsed time as compact text. The text is built with
 * integer arithmetic alone, splitting a nanosecond count by powers of ten, so no digit is lost to
 * rounding.
 */
#include "middleware/execution_time.h"

#include <fmt/format.h>

#include <cstdint>
#include <utility>

namespace quillmar::middleware {

namespace {

// "<whole>.<fraction>" with `digits` decimals and trailing zeros (and a bare point) removed.
std::string Fixed(uint64_t value, int digits) {
  // Fixed(1502000, 6) gives scale 1000000, whole part 1 and fraction 502000, which is trimmed to
  // "1.502".
  uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string out = std::to_string(value / scale);
  uint64_t frac = value % scale;
  if (frac == 0) return out;
  // Padding keeps the leading zeros: 1050 with 3 digits leaves 50, written "050" and trimmed to
  // "1.05" instead of "1.5".
  std::string f = fmt::format("{:0{}d}", frac, digits);
  while (!f.empty() && f.back() == '0') f.pop_back();
  return out + "." + f;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  // Negating the smallest int64_t directly would overflow, so one is added first and given back
  // after the cast to unsigned.
  uint64_t u = ns < 0 ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  if (u < 1000) return sign + std::to_string(u) + "ns";
  if (u < 1000000) return sign + Fixed(u, 3) + "µs";
  if (u < 1000000000) return sign + Fixed(u, 6) + "ms";
  uint64_t total_seconds = u / 1000000000;
  uint64_t nanos = u % 1000000000;
  uint64_t hours = total_seconds / 3600;
  uint64_t minutes = (total_seconds / 60) % 60;
  uint64_t seconds = total_seconds % 60;
  std::string out = sign;
  if (hours > 0) out += std::to_string(hours) + "h";
  // Minutes appear whenever hours do, even as zero: 3600 seconds become "1h0m0s".
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  out += Fixed(seconds * 1000000000 + nanos, 9) + "s";
  return out;
}

interfaces::HttpHandler ExecutionTimeMiddleware::CalculateDuration(interfaces::HttpHandler next) const {
  // The handler holds its own copies of `next` and the logger, so it does not depend on the
  // middleware object's lifetime.
  return [next = std::move(next), debugger = Debugger](interfaces::HttpResponseWriterInterface& w,
                                                       const interfaces::HttpServerRequestInterface& r) {
    auto start = std::chrono::steady_clock::now();
    next(w, r);
    auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    if (debugger) debugger->Debug(fmt::format("Request execution took {} {}", FormatDuration(took), r.Path()));
  };
}

}  // namespace quillmar::middleware
