#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "interfaces/app_modules.h"
#include "interfaces/connection.h"
#include "rabbit/connection_channel.h"
#include "rabbit/connection_client.h"

namespace quillmar::rabbit {

/// The ready form of one connection file.
class ConnectionInstanceInterface {
 public:
  virtual ~ConnectionInstanceInterface() = default;
  /// Every connection's publishing channels, by connection then creation.
  virtual const std::vector<std::shared_ptr<ConnectionChannelPusherInterface>>& GetPublishingChannels() const = 0;
  /// One per connection.
  virtual const std::vector<std::shared_ptr<ConnectionChannelConsumerInterface>>& GetReadingChannels() const = 0;
};
using InstancePtr = std::shared_ptr<ConnectionInstanceInterface>;

/// Hands out the connected instance of a rabbit connection. Blocks (suspending
/// a request coroutine) until its connections have connected once, `ctx`
/// ended or the family stopped. Thread-safe.
class ConnectionManagerInterface {
 public:
  virtual ~ConnectionManagerInterface() = default;
  virtual Result<InstancePtr> GetConnection(const Context& ctx, std::string_view id) = 0;
};

class ConnectionInstance final : public ConnectionInstanceInterface {
 public:
  const std::vector<std::shared_ptr<ConnectionChannelPusherInterface>>& GetPublishingChannels() const override {
    return publishing_;
  }
  const std::vector<std::shared_ptr<ConnectionChannelConsumerInterface>>& GetReadingChannels() const override {
    return reading_;
  }

  /// Until every client has connected once; the error says why not.
  Error WaitConnected(const Context& ctx, std::string_view id) const;

  std::vector<std::shared_ptr<Client>> clients;
  std::vector<std::shared_ptr<ConnectionChannel>> channels;

 private:
  friend class connectionFactoryProd;
  std::vector<std::shared_ptr<ConnectionChannelPusherInterface>> publishing_;
  std::vector<std::shared_ptr<ConnectionChannelConsumerInterface>> reading_;
};

/// Builds instances: `connectionCount` clients per file, each with
/// `channelsPerConnection` publishing channels and one reading channel, their
/// reconnect loops started. Shutdown stops and joins every client it built.
class connectionFactoryProd final : public ConnectionManagerInterface, public interfaces::ShutdownInterface {
 public:
  connectionFactoryProd(std::shared_ptr<const interfaces::ConnectionListSingleInterface> connection_list,
                        const Context& app_ctx, Client::Options options = {});
  ~connectionFactoryProd() override;

  /// Builds and waits for the first connect.
  Result<InstancePtr> GetConnection(const Context& ctx, std::string_view id) override;
  /// Builds without waiting: no network is touched on the caller's thread.
  Result<std::shared_ptr<ConnectionInstance>> Build(const Context& ctx, std::string_view id);

  Error Shutdown() override;

 private:
  const std::shared_ptr<const interfaces::ConnectionListSingleInterface> connection_list_;
  Context internal_ctx_ = Context::Background();
  Context::CancelFunc cancel_func_;
  const Client::Options options_;
  std::mutex mu_;
  std::vector<std::shared_ptr<Client>> clients_;
  bool stopped_ = false;
};

/// Instances by connection id, built once. The lock covers only the map and
/// the build (which starts threads but waits for nothing); waiting for the
/// first connect happens outside it, so a broker that does not answer holds
/// back only the callers of its own connection.
class ConnectionCache final : public ConnectionManagerInterface {
 public:
  explicit ConnectionCache(std::shared_ptr<connectionFactoryProd> parent) : parent_(std::move(parent)) {}

  Result<InstancePtr> GetConnection(const Context& ctx, std::string_view id) override;

 private:
  const std::shared_ptr<connectionFactoryProd> parent_;
  std::shared_mutex lock_;
  std::map<std::string, std::shared_ptr<ConnectionInstance>, std::less<>> data_;
};

}  // namespace quillmar::rabbit
