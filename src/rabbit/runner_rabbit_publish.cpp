/*
 * Turns a publish query into one message and hands it to a publishing channel. The connection is
 * looked up first, then the templates are filled, and only then is a channel picked, so a failed
 * template sends nothing and leaves the counter alone.
 */
#include "rabbit/runner_rabbit_publish.h"

#include <fmt/format.h>

#include "rabbit/query_publish.h"

namespace quillmar::rabbit {

namespace {
constexpr uint64_t kCounterWrap = 1000000;
}  // namespace

Result<Value> runnerRabbitPublish::Run(const Context& ctx, const interfaces::QueryPtr& query,
                                       const interfaces::QueryContextDataInterface& params) {
  const auto* publish = dynamic_cast<const PublishQuery*>(query.get());
  if (publish == nullptr) {
    return errors::New(fmt::format("invalid query type, should be rabbit-publish, is: `{}` in `{}`", query->GetType(),
                                   query->GetId()));
  }
  auto instance = connection_list_->GetConnection(ctx, publish->GetConnectionId());
  if (!instance.ok()) return instance.error();

  PushMessage message;
  // JSON mode escapes a text that replaces a quoted placeholder; the headers below use plain mode,
  // which inserts it raw.
  auto body = body_builder_->BuildBodyJSON(publish->GetBody().Data(), params);
  if (!body.ok()) return body.error();
  message.Data = std::move(body).value();
  for (const MessageHeader& h : publish->GetHeaders()) {
    auto text = body_builder_->BuildBody(h.Body, params);
    if (!text.ok()) return text.error();
    message.Headers.emplace_back(h.Name, std::move(text).value());
  }
  message.QueueName = publish->GetQueue();
  message.Exchange = publish->GetExchange();

  const auto& channels = (*instance)->GetPublishingChannels();
  if (channels.empty()) return errors::New(fmt::format("no channels opened {}", publish->GetConnectionId()));
  // fetch_add returns the old count, so concurrent runs take different numbers between resets.
  // With 3 channels, n = 4 picks index 1.
  uint64_t n = internal_counter_.fetch_add(1) + 1;
  if (n > kCounterWrap) internal_counter_.store(0);
  auto pushed = channels[n % channels.size()]->Push(ctx, message);
  if (!pushed.ok()) return pushed.error();
  return Value(Map{{"ok", Value(pushed->Ok)}});
}

}  // namespace quillmar::rabbit
