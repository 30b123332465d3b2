/*
 * Puts a catch boundary around a handler, so that an exception ends as a report on standard output
 * and a 500 answer instead of leaving the wrapper.
 */
#include "middleware/panic_recovery.h"

#include <cxxabi.h>

#include <boost/stacktrace.hpp>
#include <cstdio>
#include <exception>
#include <sstream>
#include <string>
#include <utility>

#include "common/log.h"

namespace quillmar::middleware {

namespace {

// Runs inside the catch block, after unwinding, so the trace shows the calls leading to the
// wrapper, not the point of the throw.
void Recover(interfaces::HttpResponseWriterInterface& w, const std::string& what) {
  std::ostringstream stack;
  stack << boost::stacktrace::stacktrace();
  std::string line = "panic occurred : " + what + " " + stack.str();
  // One call for the whole text keeps output of other threads from landing in its middle.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(500);
  if (Error err = w.Write(R"({"error":"There was an internal server error"})")) log::Print(err.Text());
}

}  // namespace

interfaces::HttpHandler PanicRecoverMiddleware::Recovery(interfaces::HttpHandler next) const {
  return [next = std::move(next)](interfaces::HttpResponseWriterInterface& w,
                                  const interfaces::HttpServerRequestInterface& r) {
    // The forced-unwind clause must stay ahead of catch (...), which would otherwise swallow the
    // cancellation.
    try {
      next(w, r);
    } catch (const abi::__forced_unwind&) {
      throw;  // thread cancellation must go on unwinding
    } catch (const std::exception& e) {
      Recover(w, e.what());
    } catch (...) {
      Recover(w, "unknown exception");
    }
  };
}

}  // namespace quillmar::middleware
