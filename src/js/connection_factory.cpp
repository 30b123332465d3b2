/*
 * Turns a script file into a connection: the injected reader supplies the text, the host compiles
 * it, and a failure of either step comes back wrapped, with the file name in its text.
 */
#include "js/connection_factory.h"

#include <fmt/format.h>

namespace quillmar::js {

Result<JavascriptConnectionPtr> javascriptConnectionFactory::GetConnection(const Context& ctx, std::string_view file) {
  Result<interfaces::DirItem> item = Reader->GetFile(ctx, file);
  if (!item.ok()) return errors::Wrap(fmt::format("failed to read file `{}`: {}", file, item.error().Text()), item.error());
  // Compiled without a program name: positions in error texts are line:column.
  Result<engine::ProgramPtr> program = host_.CompileScript((*item)->GetData(), "");
  if (!program.ok()) {
    return errors::Wrap(fmt::format("compilation failed `{}`: {}", file, program.error().Text()), program.error());
  }
  return JavascriptConnectionPtr(std::make_shared<Connection>(std::move(program).value()));
}

}  // namespace quillmar::js
