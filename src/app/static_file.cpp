/*
 * Answers requests with one fixed file from a directory reader.
 */
#include "app/static_file.h"

namespace quillmar::app {

bool staticFile::HasStaticFile(const Context& ctx) const { return staticDirFs->GetFile(ctx, filename).ok(); }

Error staticFile::ServeStaticFile(interfaces::HttpResponseWriterInterface& writer,
                                  const interfaces::HttpServerRequestInterface& request) const {
  // Looked up afresh, whatever HasStaticFile said earlier; on failure the error returns before
  // anything is written.
  auto file = staticDirFs->GetFile(request.GetContext(), filename);
  if (!file.ok()) return file.error();
  return writer.Write((*file)->GetData());
}

}  // namespace quillmar::app
