/*
 * Builds each log line in full, then hands it to the installed sink or to stderr while holding one
 * mutex that also guards replacing the sink.
 */
#include "common/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace quillmar::log {

namespace {
std::mutex& Mutex() {
  static std::mutex mu;
  return mu;
}
std::function<void(std::string_view)>& Sink() {
  static std::function<void(std::string_view)> sink;
  return sink;
}
}  // namespace

std::string Prefix(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return std::string(buf, n);
}

void Print(std::string_view message) {
  std::string line = Prefix(std::time(nullptr));
  line += message;
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard lock(Mutex());
  if (Sink()) {
    // The sink runs with the mutex held, so it must not call Print or SetSink itself: std::mutex
    // is not recursive.
    Sink()(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void SetSink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(Mutex());
  Sink() = std::move(sink);
}

}  // namespace quillmar::log
