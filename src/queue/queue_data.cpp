/*
 * Fills a queue record from JSON text and then lets the environment replace its queue name.
 */
#include "queue/queue_data.h"

#include "common/json_decode.h"

namespace quillmar::queue {

Error QueueData::Decode(std::string_view file) {
  auto decoded = json::DecodeObject(
      file, /*first_value_only=*/false,
      [this](json::FieldBinder& b) {
        b.Bind("id", Id)
            .Bind("connection", Connection)
            .Bind("queue", Queue)
            .Bind("query", Query)
            .Bind("concurrency", Concurrency)
            .Bind("requeue", Requeue);
        return Error();
      },
      "QueueData");
  return decoded.error();
}

void QueueData::SetEnv(const Context& ctx, const interfaces::EnvReaderInterface& env) {
  // Decode must have run first, because the setting's name is built from Id: an Id of `orders`
  // looks up `orders.queue`.
  const std::string setting = Id + ".queue";
  if (env.HasEnv(ctx, setting)) Queue = env.ReadString(ctx, setting);
}

}  // namespace quillmar::queue
