#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>

namespace quillmar::http {

/// The event loops that serve requests, one per I/O thread. Whatever waits on
/// a loop (a connection of a database pool watching its socket) must be gone
/// before the loop is: the program's main makes them before every component
/// and so ends them last. The server runs them and stops them when it shuts
/// down; it never destroys loops it did not make.
class IoLoops {
 public:
  /// `count` 0 makes one loop per core.
  explicit IoLoops(size_t count = 0);
  IoLoops(const IoLoops&) = delete;
  IoLoops& operator=(const IoLoops&) = delete;

  size_t Size() const { return loops_.size(); }
  boost::asio::io_context& At(size_t i) { return *loops_[i]; }

 private:
  std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
};

}  // namespace quillmar::http
