/*
 * Turns definition files into queue records. GetQueues first reads just the connection id from a
 * file, then hands id and text to its factory; factoryJson gets a blank record from its base and
 * decodes the file into it. The environment override is applied last, so it wins over the file.
 */
#include "queue/queue_file_reader.h"

#include <fmt/format.h>

#include "common/json_decode.h"
#include "common/log.h"

namespace quillmar::queue {

Result<std::shared_ptr<QueueData>> factory::Factory(const Context& ctx, std::string_view connection_id,
                                                    std::string_view) const {
  auto connection = connections_->GetConnection(ctx, connection_id);
  if (!connection.ok()) return connection.error();
  // Other connection types are refused here, before factoryJson decodes the file in full.
  if ((*connection)->GetType() != "rabbit") {
    return errors::New(fmt::format("unable to create queue processor for connection `{}`", connection_id));
  }
  return std::make_shared<QueueData>();
}

Result<std::shared_ptr<QueueData>> factoryJson::Factory(const Context& ctx, std::string_view connection_id,
                                                        std::string_view file) const {
  auto made = Base->Factory(ctx, connection_id, file);
  if (!made.ok()) return made.error();
  if (!*made) return errors::New("nil connInstance");
  if (Error e = (*made)->Decode(file)) return e;
  return made;
}

Result<std::vector<interfaces::QueuePtr>> QueueReader::GetQueues(const Context& ctx) const {
  auto files = FileReader->GetFiles(ctx);
  if (!files.ok()) return files.error();
  std::vector<interfaces::QueuePtr> out;
  // A bad file costs only itself: its error is kept, logged after the loop, and the call still
  // succeeds. A failure of GetFiles, by contrast, fails the call.
  std::vector<Error> failures;
  for (const auto& file : *files) {
    std::string connection_id;
    auto envelope = json::DecodeObject(
        file->GetData(), /*first_value_only=*/false,
        [&connection_id](json::FieldBinder& b) {
          b.Bind("connection", connection_id);
          return Error();
        },
        "QueueData");
    if (!envelope.ok()) {
      failures.push_back(envelope.error());
      continue;
    }
    auto made = Factory->Factory(ctx, connection_id, file->GetData());
    if (!made.ok()) {
      failures.push_back(made.error());
      continue;
    }
    if (env_) (*made)->SetEnv(ctx, *env_);
    out.push_back(std::move(made).value());
  }
  for (const Error& e : failures) log::Printf("queue factory error: {}", e.Text());
  return out;
}

}  // namespace quillmar::queue
