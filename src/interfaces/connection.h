#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/error.h"

namespace quillmar::interfaces {

/// A decoded connection file: "sql", "rest" or "rabbit". Immutable once handed out.
class ConnectionInterface {
 public:
  virtual ~ConnectionInterface() = default;
  virtual const std::string& GetId() const = 0;
  virtual const std::string& GetType() const = 0;
};
using ConnectionPtr = std::shared_ptr<const ConnectionInterface>;

/// Makes a connection from its file bytes; the record stays mutable until the
/// registry has applied environment overrides.
class ConnectionFactoryInterface {
 public:
  virtual ~ConnectionFactoryInterface() = default;
  virtual Result<std::shared_ptr<ConnectionInterface>> Factory(const Context& ctx, std::string_view type,
                                                               std::string_view file) const = 0;
};

class ConnectionListSingleInterface {
 public:
  virtual ~ConnectionListSingleInterface() = default;
  virtual Result<ConnectionPtr> GetConnection(const Context& ctx, std::string_view id) const = 0;
};

/// A connection registry; safe from any number of threads.
class ConnectionListInterface : public ConnectionListSingleInterface {
 public:
  virtual Result<std::vector<ConnectionPtr>> GetConnections(const Context& ctx) const = 0;
};

}  // namespace quillmar::interfaces
