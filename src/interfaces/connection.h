#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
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

/// Offered by connection records that fill themselves from their file's text,
/// so that the registry decodes a record it made by type without knowing its
/// class. Called once, by the registry, before the record is handed out.
class ConnectionFileDecodableInterface {
 public:
  virtual ~ConnectionFileDecodableInterface() = default;
  /// Fails on text that is not exactly one JSON value or on a field of the wrong kind.
  virtual Error DecodeFile(std::string_view file) = 0;
};

/// Makes a connection from its file bytes; the record stays mutable until the
/// registry has applied environment overrides.
class ConnectionFactoryInterface {
 public:
  virtual ~ConnectionFactoryInterface() = default;
  virtual Result<std::shared_ptr<ConnectionInterface>> Factory(const Context& ctx, std::string_view type,
                                                               std::string_view file) const = 0;
};

/// Where families make their connection types known, each under the "type" name
/// of its files. Called while main wires the components, before any
/// connection is read; not safe at the same time as reads.
class ConnectionTypeRegistryInterface {
 public:
  using Maker = std::function<std::shared_ptr<ConnectionInterface>()>;
  virtual ~ConnectionTypeRegistryInterface() = default;
  virtual void RegisterConnectionType(std::string type, Maker make) = 0;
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
