/*
 * Creates the event loops, at least one even when the core count is unknown and reported as 0.
 */
#include "http/io_loops.h"

#include <algorithm>
#include <thread>

namespace quillmar::http {

IoLoops::IoLoops(size_t count) {
  if (count == 0) count = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 64);
  for (size_t i = 0; i < count; ++i) loops_.push_back(std::make_unique<boost::asio::io_context>(1));
}

}  // namespace quillmar::http
