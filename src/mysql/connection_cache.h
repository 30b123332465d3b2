#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "common/single_flight_cache.h"
#include "interfaces/connection.h"
#include "interfaces/sql.h"
#include "sql/pool.h"

namespace quillmar::mysql {

/// Opens a new pool for an "sql" connection on every call: looks the record up,
/// opens the pool with the driver's client, applies the pool bounds that are set
/// and pings the database with the caller's context. Only the cache calls it.
/// Safe from any number of threads.
class connectionFactory final : public interfaces::SqlConnectionInterface {
 public:
  explicit connectionFactory(std::shared_ptr<const interfaces::ConnectionListSingleInterface> connection_list)
      : connection_list_(std::move(connection_list)) {}

  Result<std::shared_ptr<sql::Pool>> GetConnection(std::string_view id, const Context& ctx) override;

 private:
  std::shared_ptr<const interfaces::ConnectionListSingleInterface> connection_list_;
};

/// One pool per connection identifier for the life of the process. Lookups share
/// the read lock. A pool is opened and pinged without any lock held: the first
/// caller for an identifier opens it, later callers for the same identifier wait
/// for that attempt (or their own context), and callers for other identifiers
/// are never held back by a slow or hung database. Only pools that opened and
/// answered are kept: a failed open is tried again on the next call.
class connectionCache final : public interfaces::SqlConnectionInterface {
 public:
  explicit connectionCache(std::shared_ptr<interfaces::SqlConnectionInterface> parent) : Parent(std::move(parent)) {}

  Result<std::shared_ptr<sql::Pool>> GetConnection(std::string_view id, const Context& ctx) override;

  std::shared_ptr<interfaces::SqlConnectionInterface> Parent;

 private:
  SingleFlightCache<std::shared_ptr<sql::Pool>> pools_;
};

}  // namespace quillmar::mysql
