/*
 * Writes index.html into a temporary directory named after the process id, then has two staticFile
 * objects share one reader over it, one for that file and one for a name that does not exist. The
 * directory must outlive every check and is removed last.
 */
#include "app/static_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "dir/file_reader.h"
#include "dir/standard_reader.h"
#include "http/response_recorder.h"

namespace quillmar::app {
namespace {

namespace fs = std::filesystem;

TEST(StaticFile, ServesTheNamedFileOrReportsTheReaderError) {
  fs::path project = fs::temp_directory_path() / ("quillmar_static_file_" + std::to_string(::getpid()));
  // Clears leftovers of an earlier run with the same process id, so openapi.yaml is sure to be
  // absent.
  fs::remove_all(project);
  fs::create_directories(project / "static");
  std::ofstream(project / "static" / "index.html") << "<p>admin</p>";

  auto reader =
      std::make_shared<dir::directoryFileReader>(dir::NewReader(project.string(), dir::kProjectDirStatic), false);
  staticFile index(reader, "index.html");
  staticFile openapi(reader, "openapi.yaml");
  EXPECT_TRUE(index.HasStaticFile(Context::Background()));
  EXPECT_FALSE(openapi.HasStaticFile(Context::Background()));

  interfaces::HttpServerRequestData r;
  http::ResponseRecorder ok;
  EXPECT_FALSE(index.ServeStaticFile(ok, r));
  EXPECT_EQ(ok.Code(), 200);
  EXPECT_EQ(ok.Body(), "<p>admin</p>");
  EXPECT_EQ(ok.SentHeader().Get("Content-Type"), "text/html; charset=utf-8");  // sniffed

  http::ResponseRecorder missing;
  // A true result means an error, and code 0 shows the response is still unwritten at that point.
  EXPECT_TRUE(openapi.ServeStaticFile(missing, r));
  EXPECT_EQ(missing.Code(), 0);  // nothing written
  fs::remove_all(project);
}

}  // namespace
}  // namespace quillmar::app
