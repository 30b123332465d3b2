#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/value.h"
#include "interfaces/query.h"

namespace quillmar::interfaces {

/// Cross-origin settings of a REST resource, written into the answer's
/// Access-Control-Allow-* headers as they stand.
class RestServerResourceCorsInterface {
 public:
  virtual ~RestServerResourceCorsInterface() = default;
  virtual const std::string& GetCredentials() const = 0;
  virtual const std::vector<std::string>& GetHeaders() const = 0;
  virtual const std::vector<std::string>& GetMethods() const = 0;
  virtual const std::string& GetOrigin() const = 0;
};

/// A REST resource: an HTTP path and methods bound to one query. Immutable once
/// its reader hands it out.
class RestServerResourceInterface {
 public:
  virtual ~RestServerResourceInterface() = default;
  /// The methods as written, followed by "OPTIONS" when CORS settings are present.
  virtual std::vector<std::string> GetMethods() const = 0;
  virtual const std::string& GetPath() const = 0;
  virtual const std::string& GetQuery() const = 0;
  /// Extra material for the OpenAPI document; null when absent.
  virtual const Value& GetSwaggerData() const = 0;
  /// Deadline of a whole call in seconds, used unchanged (0 or below: already passed).
  virtual int64_t GetTimeoutSeconds() const = 0;
  virtual bool IsAuthorized() const = 0;
};
using RestResourcePtr = std::shared_ptr<const RestServerResourceInterface>;

/// Capability of a resource that may carry CORS settings.
class RestServerResourceCorsAware {
 public:
  virtual ~RestServerResourceCorsAware() = default;
  /// nullptr when the resource has no CORS settings.
  virtual std::shared_ptr<const RestServerResourceCorsInterface> GetCorsData() const = 0;
  virtual bool HasCorsData() const = 0;
};

/// Lists the REST resources in listing order, together with the first problem
/// met (the list may be non-empty beside an error). Reads the `rest` directory
/// at every call; blocking file I/O; safe from any number of threads.
class RestServerResourceFactory {
 public:
  virtual ~RestServerResourceFactory() = default;
  virtual WithError<std::vector<RestResourcePtr>> GetRestResources(const Context& ctx) const = 0;
};

}  // namespace quillmar::interfaces
