/*
 * Looks the file up on each call, so a true HasStaticFile does not promise that a later
 * ServeStaticFile finds it; a failed lookup returns before anything is written.
 */
#include "app/static_file.h"

namespace quillmar::app {

bool staticFile::HasStaticFile(const Context& ctx) const { return static_dir_fs->GetFile(ctx, filename).ok(); }

Error staticFile::ServeStaticFile(interfaces::HttpResponseWriterInterface& writer,
                                  const interfaces::HttpServerRequestInterface& request) const {
  auto file = static_dir_fs->GetFile(request.GetContext(), filename);
  if (!file.ok()) return file.error();
  return writer.Write((*file)->GetData());
}

}  // namespace quillmar::app
