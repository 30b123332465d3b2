#include "js/connection_factory_cached.h"

#include <fmt/format.h>


namespace quillmar::js {

Result<JavascriptConnectionPtr> ConnectionCached::GetConnection(const Context& ctx, std::string_view file) {
  if (!UseCache || !UseCache->UseCache()) return Parent->GetConnection(ctx, file);
  // Compiled without a lock: a long compile holds back only the callers of its own file.
  return programs_.Get(file, ctx, [&]() -> Result<JavascriptConnectionPtr> {
    Result<JavascriptConnectionPtr> connection = Parent->GetConnection(ctx, file);
    if (!connection.ok()) return connection.error();
    if (!*connection || !(*connection)->GetProgram()) return errors::New(fmt::format("failed running js {} ", file));
    return connection;
  });
}

}  // namespace quillmar::js
