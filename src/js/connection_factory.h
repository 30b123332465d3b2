#pragma once

#include <memory>
#include <string_view>

#include "interfaces/dir.h"
#include "js/connection_interfaces.h"

namespace quillmar::js {

/// A compiled script file.
class Connection final : public JavascriptConnectionInterface {
 public:
  explicit Connection(engine::ProgramPtr program) : Program(std::move(program)) {}
  const std::string& GetId() const override { return JavascriptTypeName(); }
  const std::string& GetType() const override { return JavascriptTypeName(); }
  const engine::ProgramPtr& GetProgram() const override { return Program; }

  engine::ProgramPtr Program;
};

/// Reads and compiles a file of the `js` directory on every call, as one
/// strict-mode script. Fails with "failed to read file `%s`: %s" or
/// "compilation failed `%s`: %s". Stateless; safe from any number of threads.
class javascriptConnectionFactory final : public JavascriptConnectionFactoryInterface {
 public:
  javascriptConnectionFactory(engine::Host& host,
                              std::shared_ptr<const interfaces::DirSingleFileReaderInterface> reader)
      : Reader(std::move(reader)), host_(host) {}

  Result<JavascriptConnectionPtr> GetConnection(const Context& ctx, std::string_view file) override;

  std::shared_ptr<const interfaces::DirSingleFileReaderInterface> Reader;

 private:
  // Built by main before the script family, which it outlives.
  engine::Host& host_;
};

}  // namespace quillmar::js
