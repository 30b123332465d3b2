#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "interfaces/app_modules.h"
#include "interfaces/connection.h"
#include "interfaces/dir.h"
#include "interfaces/queue.h"
#include "queue/queue_data.h"

namespace quillmar::queue {

/// Makes a queue definition for a connection from its file bytes.
class QueueFactoryInterface {
 public:
  virtual ~QueueFactoryInterface() = default;
  virtual Result<std::shared_ptr<QueueData>> Factory(const Context& ctx, std::string_view connection_id,
                                                     std::string_view file) const = 0;
};

/// An empty definition when the connection is a rabbit one.
class factory final : public QueueFactoryInterface {
 public:
  explicit factory(std::shared_ptr<const interfaces::ConnectionListSingleInterface> connections)
      : connections_(std::move(connections)) {}
  Result<std::shared_ptr<QueueData>> Factory(const Context& ctx, std::string_view connection_id,
                                             std::string_view file) const override;

 private:
  const std::shared_ptr<const interfaces::ConnectionListSingleInterface> connections_;
};

/// Decodes the whole file into what the next factory made.
class factoryJson final : public QueueFactoryInterface {
 public:
  explicit factoryJson(std::shared_ptr<const QueueFactoryInterface> base) : Base(std::move(base)) {}
  Result<std::shared_ptr<QueueData>> Factory(const Context& ctx, std::string_view connection_id,
                                             std::string_view file) const override;

  const std::shared_ptr<const QueueFactoryInterface> Base;
};

/// Reads every definition of the `queues` directory on each call, without
/// caching. A file that fails is logged and left out. Thread-safe.
class QueueReader {
 public:
  QueueReader(std::shared_ptr<const QueueFactoryInterface> factory,
              std::shared_ptr<const interfaces::DirFileListReaderInterface> file_reader,
              std::shared_ptr<const interfaces::EnvReaderInterface> env)
      : Factory(std::move(factory)), FileReader(std::move(file_reader)), env_(std::move(env)) {}

  Result<std::vector<interfaces::QueuePtr>> GetQueues(const Context& ctx) const;

  const std::shared_ptr<const QueueFactoryInterface> Factory;
  const std::shared_ptr<const interfaces::DirFileListReaderInterface> FileReader;

 private:
  const std::shared_ptr<const interfaces::EnvReaderInterface> env_;
};

}  // namespace quillmar::queue
