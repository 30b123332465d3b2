// GET /openapi.yaml of the real program in dev, checked by swagger-parser
// (tests/openapi/validate.js) for the demo and for a fixture project that uses
// every parameter and resource form.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>

#include "integration/http/program.h"

namespace quillmar {
namespace {

using testing::Request;
using testing::Response;

const std::string kValidatorDir = std::string(QUILLMAR_SOURCE_DIR) + "/tests/openapi";
const std::string kProjects = std::string(QUILLMAR_FIXTURES_DIR) + "/projects/";

struct commandResult {
  int status = -1;
  std::string output;
};

commandResult RunCommand(const std::string& command) {
  commandResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Installs the validator from its lock file once per run when it is missing.
bool ValidatorReady(std::string& why) {
  static std::once_flag once;
  static commandResult install{0, ""};
  std::call_once(once, [] {
    if (::access((kValidatorDir + "/node_modules/@apidevtools/swagger-parser").c_str(), F_OK) == 0) return;
    install = RunCommand("cd '" + kValidatorDir + "' && npm ci --no-audit --no-fund --loglevel=error");
  });
  why = install.output;
  return install.status == 0;
}

// Runs the validator over a document: exit status 0 when valid, with its output.
commandResult Validate(const std::string& document) {
  std::string why;
  if (!ValidatorReady(why)) return {-1, "cannot install the validator: " + why};
  static int files = 0;
  std::string path = ::testing::TempDir() + "openapi_" + std::to_string(::getpid()) + "_" + std::to_string(files++) +
                     ".yaml";
  std::ofstream(path) << document;
  commandResult result = RunCommand("node '" + kValidatorDir + "/validate.js' '" + path + "'");
  ::unlink(path.c_str());
  return result;
}

class GeneratedDocument : public ::testing::TestWithParam<std::string> {};

TEST_P(GeneratedDocument, PassesTheOpenApiValidator) {
  testing::Program program;
  ASSERT_TRUE(program.Start(GetParam())) << program.Log();
  Response r = program.Call(Request("GET", "/openapi.yaml"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("Content-Type"), "text/yaml");
  ASSERT_NE(r.body.find("openapi: 3.0.3"), std::string::npos) << r.body;
  commandResult check = Validate(r.body);
  EXPECT_EQ(check.status, 0) << check.output << "\n" << r.body;
}

INSTANTIATE_TEST_SUITE_P(Projects, GeneratedDocument,
                         ::testing::Values(std::string(QUILLMAR_SOURCE_DIR) + "/examples/demo",
                                           kProjects + "openapi_forms"),
                         [](const auto& info) { return info.index == 0 ? "Demo" : "EveryForm"; });

// The validator is what the test above trusts: it must refuse the shapes a
// careless generator writes (a parameter's own `default` and no schema, an
// optional path parameter, a path variable no parameter declares).
TEST(OpenApiValidator, RefusesInvalidParameterShapes) {
  const std::string head = "openapi: 3.0.3\ninfo: {title: t, version: '1'}\npaths:\n  /a/{id}:\n    get:\n"
                           "      responses: {'200': {description: OK}}\n";
  struct shape {
    const char* name;
    std::string parameters;
  };
  const shape shapes[] = {
      {"default beside no schema", "      parameters: [{in: path, name: id, required: true, default: null}]\n"},
      {"optional path parameter", "      parameters: [{in: path, name: id, required: false, schema: {type: string}}]\n"},
      {"undeclared path variable", ""},
  };
  for (const auto& s : shapes) {
    commandResult check = Validate(head + s.parameters);
    EXPECT_EQ(check.status, 1) << s.name << ": " << check.output;
  }
  commandResult fine = Validate(head + "      parameters: [{in: path, name: id, required: true, schema: {type: string}}]\n");
  EXPECT_EQ(fine.status, 0) << fine.output;
}

TEST(OpenApiDocument, ProjectFileIsServedUnchangedInDevAndNoDocumentIsMadeInProd) {
  const std::string project = kProjects + "openapi_static";
  const std::string own = testing::ReadFile(project + "/static/openapi.yaml");
  {
    testing::Program dev;
    ASSERT_TRUE(dev.Start(project)) << dev.Log();
    Response r = dev.Call(Request("GET", "/openapi.yaml"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, own);
    EXPECT_EQ(r.Header("Content-Type"), "text/yaml");
  }
  testing::Program prod;
  ASSERT_TRUE(prod.Start(kProjects + "openapi_forms", {}, "prod")) << prod.Log();
  EXPECT_EQ(prod.Call(Request("GET", "/openapi.yaml")).status, 404);
}

}  // namespace
}  // namespace quillmar
