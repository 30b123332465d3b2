#pragma once

#include <memory>
#include <string>

#include "interfaces/dir.h"
#include "interfaces/http_server.h"

namespace quillmar::app {

/// One file of the project's `static` directory, read anew at every call
/// ("index.html" for the admin panel's root, "openapi.yaml" for the OpenAPI
/// route).
class staticFile final : public interfaces::StaticHttpFileInterface {
 public:
  staticFile(std::shared_ptr<const interfaces::DirSingleFileReaderInterface> static_dir_fs, std::string file_name)
      : static_dir_fs(std::move(static_dir_fs)), filename(std::move(file_name)) {}

  bool HasStaticFile(const Context& ctx) const override;
  Error ServeStaticFile(interfaces::HttpResponseWriterInterface& writer,
                        const interfaces::HttpServerRequestInterface& request) const override;

  std::shared_ptr<const interfaces::DirSingleFileReaderInterface> static_dir_fs;
  std::string filename;
};

}  // namespace quillmar::app
