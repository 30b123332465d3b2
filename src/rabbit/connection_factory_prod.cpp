/*
 * Turns a connection id into running clients and the channel objects that sit on them. Build looks
 * up the record, starts the clients and returns without waiting; WaitConnected then blocks the
 * caller until they have connected once. ConnectionCache goes through the same two steps but keeps
 * the built instance for later callers of the id. Shutdown cancels the context the clients share,
 * refuses later builds and then stops the clients.
 */
#include "rabbit/connection_factory_prod.h"

#include <fmt/format.h>

#include "rabbit/connection_data.h"

namespace quillmar::rabbit {

Error ConnectionInstance::WaitConnected(const Context& ctx, std::string_view id) const {
  for (const auto& c : clients) {
    // A false wait means that the client stopped or that `ctx` ended. Closing is tested first,
    // because in that case `ctx` may have no error to wrap.
    if (c->WaitFirstConnect(ctx)) continue;
    if (c->IsClosing()) return errors::New("system was unable to connect to rabbitmq");
    return errors::Wrap(fmt::format("rabbitmq connection `{}` is not connected: {}", id, ctx.Err().Text()), ctx.Err());
  }
  return {};
}

connectionFactoryProd::connectionFactoryProd(
    std::shared_ptr<const interfaces::ConnectionListSingleInterface> connection_list, const Context& app_ctx,
    Client::Options options)
    : connection_list_(std::move(connection_list)), options_(options) {
  std::tie(internal_ctx_, cancel_func_) = app_ctx.WithCancel();
}

connectionFactoryProd::~connectionFactoryProd() { Shutdown(); }

Result<std::shared_ptr<ConnectionInstance>> connectionFactoryProd::Build(const Context& ctx, std::string_view id) {
  auto record = connection_list_->GetConnection(ctx, id);
  if (!record.ok()) return record.error();
  auto data = std::dynamic_pointer_cast<const ConnectionData>(*record);
  if (!data) {
    return errors::New(fmt::format("connection type `{}`  must be rabbit, curren value {}", id, (*record)->GetType()));
  }
  std::lock_guard lock(mu_);
  // Read under the lock in which Shutdown sets it, so a client is either in `clients_` before the
  // swap or not started at all.
  if (stopped_) return errors::New("system was unable to connect to rabbitmq");
  auto instance = std::make_shared<ConnectionInstance>();
  auto per_connection = static_cast<uint16_t>(std::min<int64_t>(data->GetChannelsPerConnection(), 1000));
  int64_t count = std::min<int64_t>(data->GetConnectionCount(), 100);
  for (int64_t i = 0; i < count; ++i) {
    // One channel beyond the publishing ones: with 5 per connection, channels 1 to 5 publish and 6
    // reads. The cap of 1000 above keeps the sum within uint16_t.
    auto client =
        std::make_shared<Client>(data->Uri, internal_ctx_, static_cast<uint16_t>(per_connection + 1), options_);
    client->Start();
    clients_.push_back(client);
    instance->clients.push_back(client);
    for (uint16_t ch = 1; ch <= per_connection; ++ch) {
      auto channel = std::make_shared<ConnectionChannel>(client, ch);
      instance->channels.push_back(channel);
      instance->publishing_.push_back(channel);
    }
    auto reading = std::make_shared<ConnectionChannel>(client, static_cast<uint16_t>(per_connection + 1));
    instance->channels.push_back(reading);
    instance->reading_.push_back(reading);
  }
  return instance;
}

Result<InstancePtr> connectionFactoryProd::GetConnection(const Context& ctx, std::string_view id) {
  auto instance = Build(ctx, id);
  if (!instance.ok()) return instance.error();
  if (Error e = (*instance)->WaitConnected(ctx, id)) return e;
  return InstancePtr(*instance);
}

Error connectionFactoryProd::Shutdown() {
  cancel_func_();
  std::vector<std::shared_ptr<Client>> clients;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    // Taken out of the member so that the joins run without `mu_`. A second call, such as the
    // destructor's, finds the list empty.
    clients.swap(clients_);
  }
  for (auto& c : clients) c->Stop();
  return {};
}

Result<InstancePtr> ConnectionCache::GetConnection(const Context& ctx, std::string_view id) {
  std::shared_ptr<ConnectionInstance> instance;
  {
    std::shared_lock read(lock_);
    if (auto it = data_.find(id); it != data_.end()) instance = it->second;
  }
  if (!instance) {
    std::unique_lock write(lock_);
    // Another caller may have built the instance between the two locks; without this second look,
    // the id would get a second set of clients.
    if (auto it = data_.find(id); it != data_.end()) {
      instance = it->second;
    } else {
      auto built = parent_->Build(ctx, id);
      if (!built.ok()) return built.error();
      instance = *built;
      data_.emplace(std::string(id), instance);
    }
  }
  if (Error e = instance->WaitConnected(ctx, id)) return e;
  return InstancePtr(instance);
}

}  // namespace quillmar::rabbit
