/*
 * Checks the OpenAPI document that SwaggerCtrl generates, using in-memory fakes for the queries,
 * resources, settings, log and static file. A test first fills the fakes through AddQuery and
 * AddResource, then calls Document(), which passes them to a new controller, records the HTTP
 * answer and returns it as parsed YAML. The fakes are shared with the controller by pointer, so a
 * test can change them and call Document() again to see the effect. Raw text is read from the
 * recorder where quoting or key order matters. The last test skips HTTP and YAML and inspects the
 * operations from GetSwaggerResources directly.
 */
#include "ctrl/ctrl_swagger.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <string>
#include <vector>

#include "http/response_recorder.h"
#include "interfaces/query_param_fields.h"
#include "support/fake_query.h"

namespace quillmar::ctrl {
namespace {

using test_support::FakeQuery;

// A parameter with every capability a family may offer.
struct fakeParam final : interfaces::QueryParamFields, interfaces::QueryParamSqlDataInterface {
  // The SQL expression behind a parameter the server computes. The other fields that Param() fills
  // come from QueryParamFields.
  std::string SqlValue;
  const std::string& GetSqlValue() const override { return SqlValue; }
};

// Only the name is needed. A server_value such as "$.user.id" or an sql_value such as "now()"
// marks the parameter as computed by the server, and a default Value means the parameter has no
// default.
interfaces::QueryParamPtr Param(std::string name, bool required = false, Value default_value = {},
                                std::string server_value = "", std::string sql_value = "", std::string type = "") {
  auto p = std::make_shared<fakeParam>();
  p->Name = std::move(name);
  p->Required = required;
  p->Default = std::move(default_value);
  p->ServerValue = std::move(server_value);
  p->SqlValue = std::move(sql_value);
  p->Type = std::move(type);
  return p;
}

// Returns the list and the error side by side, so a test can supply both at once. GetQuery always
// fails, so the document has to be built from GetQueries.
struct fakeRegistry final : interfaces::QueryListInterface {
  std::vector<interfaces::QueryPtr> queries;
  Error err;
  Result<interfaces::QueryPtr> GetQuery(const Context&, std::string_view) const override {
    return errors::New("unused");
  }
  interfaces::WithError<std::vector<interfaces::QueryPtr>> GetQueries(const Context&) const override {
    return {queries, err};
  }
};

// A REST route bound to a query by name. The methods are kept as the test wrote them, so
// lower-case ones reach the controller unchanged.
struct fakeResource final : interfaces::RestServerResourceInterface {
  std::string path, query;
  std::vector<std::string> methods;
  bool authorized = false;
  Value swagger;
  std::vector<std::string> GetMethods() const override { return methods; }
  const std::string& GetPath() const override { return path; }
  const std::string& GetQuery() const override { return query; }
  const Value& GetSwaggerData() const override { return swagger; }
  int64_t GetTimeoutSeconds() const override { return 30; }
  bool IsAuthorized() const override { return authorized; }
};

// Can report an error together with the resources that were read, as when one file of several is
// broken.
struct fakeResources final : interfaces::RestServerResourceFactory {
  std::vector<interfaces::RestResourcePtr> resources;
  Error err;
  interfaces::WithError<std::vector<interfaces::RestResourcePtr>> GetRestResources(const Context&) const override {
    return {resources, err};
  }
};

// Names the query whose parameters are documented as headers. The JWT getters just complete the
// interface.
struct fakeAuthConfig final : interfaces::ConfigInternalAuthGetterInterface {
  std::string query;
  std::string GetAuthQuery(const Context&) const override { return query; }
  std::string GetAuthJwtAlg(const Context&) const override { return ""; }
  std::string GetAuthJwtCertificatePath(const Context&) const override { return ""; }
};

// Records the text of all three logging calls in order. DebugOnce keeps repeats and DebugFunc runs
// its producer at once, so the number of lines equals the number of calls.
struct fakeDebugger final : interfaces::DebugLoggerInterface {
  std::vector<std::string> lines;
  void Debug(std::string_view text) override { lines.emplace_back(text); }
  void DebugOnce(std::string_view text) override { lines.emplace_back(text); }
  void DebugFunc(const std::function<std::string()>& produce) override { lines.push_back(produce()); }
};

// Stands for a document the project supplies itself. While present is false, the controller
// generates one.
struct fakeStaticFile final : interfaces::StaticHttpFileInterface {
  bool present = false;
  std::string data;
  bool HasStaticFile(const Context&) const override { return present; }
  Error ServeStaticFile(interfaces::HttpResponseWriterInterface& writer,
                        const interfaces::HttpServerRequestInterface&) const override {
    // Writes the bytes alone; the content type that Document() expects has to be set by the
    // controller.
    return writer.Write(data);
  }
};

// A project put together by each test, served through the real handler and
// read back from the YAML it answers.
class SwaggerDocumentTest : public ::testing::Test {
 public:
  // Returns the same object the registry holds, so a test can still change it afterwards, for
  // example to clear is_public.
  std::shared_ptr<FakeQuery> AddQuery(std::string id, std::vector<interfaces::QueryParamPtr> params) {
    auto q = std::make_shared<FakeQuery>();
    q->id = std::move(id);
    q->params = std::move(params);
    registry->queries.push_back(q);
    return q;
  }
  // The order of calls is the order of the resources, which decides which of two operations on the
  // same path and method stays.
  void AddResource(std::string path, std::vector<std::string> methods, std::string query, bool authorized = false) {
    auto r = std::make_shared<fakeResource>();
    r->path = std::move(path);
    r->methods = std::move(methods);
    r->query = std::move(query);
    r->authorized = authorized;
    resources->resources.push_back(r);
  }

  // Runs one request from start to end. The controller and the recorder are new on each call, but
  // the fakes are not, so the debugger's lines add up over several calls.
  YAML::Node Document() {
    SwaggerCtrl ctrl(static_file, registry, resources, debugger, config);
    interfaces::HttpServerRequestData request;
    request.path = "/openapi.yaml";
    // Clears the previous answer, so the body holds one document even when a test calls this
    // twice.
    recorder = http::ResponseRecorder();
    ctrl.SwaggerOpenApiYaml(recorder, request);
    EXPECT_EQ(recorder.Code(), 200);
    EXPECT_EQ(recorder.SentHeader().Get("Content-Type"), "text/yaml");
    return YAML::Load(recorder.Body());
  }

  // "in name required" per parameter of one operation, in document order.
  static std::vector<std::string> Parameters(const YAML::Node& op) {
    std::vector<std::string> out;
    for (const auto& p : op["parameters"]) {
      out.push_back(p["in"].as<std::string>() + " " + p["name"].as<std::string>() + " " +
                    p["required"].as<std::string>());
    }
    return out;
  }
  // Lists names in the order of the document, so a comparison also checks how the properties are
  // sorted.
  static std::vector<std::string> BodyProperties(const YAML::Node& properties) {
    std::vector<std::string> out;
    for (const auto& member : properties) out.push_back(member.first.as<std::string>());
    return out;
  }

  std::shared_ptr<fakeStaticFile> static_file = std::make_shared<fakeStaticFile>();
  std::shared_ptr<fakeRegistry> registry = std::make_shared<fakeRegistry>();
  std::shared_ptr<fakeResources> resources = std::make_shared<fakeResources>();
  std::shared_ptr<fakeDebugger> debugger = std::make_shared<fakeDebugger>();
  std::shared_ptr<fakeAuthConfig> config = std::make_shared<fakeAuthConfig>();
  // Keeps the last answer for tests that need the exact text, which parsing would lose.
  http::ResponseRecorder recorder;
};

using Strings = std::vector<std::string>;

// Each parameter goes to one place by the first rule that applies: computed
// by the server (summary only), the authorisation header, the path, then the
// query string for GET or the body for POST, PUT and PATCH; nowhere else.
TEST_F(SwaggerDocumentTest, EachParameterGoesWhereItsMethodAndPathPutIt) {
  config->query = "auth";
  // "shop" is computed by the server, so although it belongs to the authorisation query it is not
  // offered as a header. It does not enter the item query's summary either.
  AddQuery("auth", {Param("token", true), Param("session"), Param("shop", false, {}, "$.config.shop")});
  // One parameter per rule: "id" is in the path, "sort" is left to the method, "owner" and "stamp"
  // are computed, and "session" shares its name with a parameter of the authorisation query.
  AddQuery("item", {Param("id", true), Param("sort"), Param("owner", true, {}, "$.user.id"),
                    Param("stamp", false, {}, "", "now()"), Param("session")});
  // The lower-case "put" must end up as the same kind of operation as the upper-case methods.
  AddResource("/items/{id}", {"GET", "DELETE", "put", "PATCH", "OPTIONS"}, "item", /*authorized=*/true);
  AddResource("/open/{id}", {"GET", "POST"}, "item");

  YAML::Node paths = Document()["paths"];
  // The expected result for one operation. An empty body means the document must have no
  // requestBody at all.
  struct placement {
    const char* path;
    const char* method;
    Strings parameters;
    Strings body;
  };
  // Headers are listed by name, "session" before "token", although the authorisation query
  // declares them the other way round. For DELETE and OPTIONS "sort" appears nowhere, since those
  // methods take neither query string nor body here.
  const placement cases[] = {
      {"/items/{id}", "get", {"query sort false", "path id true", "header session false", "header token true"}, {}},
      {"/items/{id}", "delete", {"path id true", "header session false", "header token true"}, {}},
      {"/items/{id}", "put", {"path id true", "header session false", "header token true"}, {"sort"}},
      {"/items/{id}", "patch", {"path id true", "header session false", "header token true"}, {"sort"}},
      {"/items/{id}", "options", {"path id true", "header session false", "header token true"}, {}},
      // Not authorised: the query's own "session" is no header; the auth query's other parameters still are.
      {"/open/{id}", "get", {"query sort false", "query session false", "path id true", "header token true"}, {}},
      {"/open/{id}", "post", {"path id true", "header token true"}, {"session", "sort"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    YAML::Node op = paths[c.path][c.method];
    // Stops at a missing operation, because the reads below would throw on an undefined node.
    ASSERT_TRUE(op.IsMap());
    EXPECT_EQ(Parameters(op), c.parameters);
    // One line per computed parameter in declared order, showing the server value for "owner" and
    // the SQL text for "stamp".
    EXPECT_EQ(op["summary"].as<std::string>(), "owner: $.user.id\nstamp: now()");
    EXPECT_EQ(op["tags"][0].as<std::string>(), "api");
    EXPECT_EQ(op["responses"]["200"]["description"].as<std::string>(), "OK");
    YAML::Node body = op["requestBody"];
    if (c.body.empty()) {
      EXPECT_FALSE(body.IsDefined());
    } else {
      EXPECT_TRUE(body["required"].as<bool>());
      YAML::Node schema = body["content"]["application/json"]["schema"];
      EXPECT_EQ(schema["type"].as<std::string>(), "object");
      // Properties come out sorted: the item query declares "sort" before "session", but the body
      // of POST /open/{id} lists "session" first.
      EXPECT_EQ(BodyProperties(schema["properties"]), c.body);
    }
  }
}

// Shapes OpenAPI 3.0 requires: a parameter's default lives in its schema
// (absent when there is none), a path parameter is always required, every
// path variable is declared even when no query parameter takes it, and a
// name declared twice is listed once.
TEST_F(SwaggerDocumentTest, ParametersAreValidOpenApiParameterObjects) {
  // "id" is declared optional but sits in the path, "plain" is declared twice with different
  // required flags, and the last parameter has no name. The expected list makes "id" required,
  // keeps the first "plain" and drops the nameless one.
  AddQuery("q", {Param("id", false, {}, "", "", "integer"), Param("limit", false, 10, "", "", "int"),
                 Param("size", false, "10"), Param("flag", false, true, "", "", "bool"), Param("plain"),
                 Param("plain", true), Param("")});
  AddResource("/orgs/{org}/items/{id}", {"GET"}, "q");

  YAML::Node op = Document()["paths"]["/orgs/{org}/items/{id}"]["get"];
  // The indexes used below follow this order: 0 limit, 1 size, 2 flag, 3 plain, 4 id, 5 org.
  EXPECT_EQ(Parameters(op), (Strings{"query limit false", "query size false", "query flag false",
                                     "query plain false", "path id true", "path org true"}));
  for (const auto& p : op["parameters"]) EXPECT_FALSE(p["default"].IsDefined()) << p["name"];
  YAML::Node params = op["parameters"];
  // The short type name "int" is written as OpenAPI's "integer", and "bool" further down as
  // "boolean".
  EXPECT_EQ(params[0]["schema"]["type"].as<std::string>(), "integer");
  EXPECT_EQ(params[0]["schema"]["default"].as<int>(), 10);
  // yaml-cpp tags a plain scalar "?" and a quoted one "!". The number 10 must therefore be written
  // plain and the string "10" quoted, or a reader would take one for the other.
  EXPECT_EQ(params[0]["schema"]["default"].Tag(), "?");
  // A parameter without a type is described as a string.
  EXPECT_EQ(params[1]["schema"]["type"].as<std::string>(), "string");
  EXPECT_EQ(params[1]["schema"]["default"].as<std::string>(), "10");
  EXPECT_EQ(params[1]["schema"]["default"].Tag(), "!");
  EXPECT_EQ(params[2]["schema"]["type"].as<std::string>(), "boolean");
  EXPECT_FALSE(params[3]["schema"]["default"].IsDefined());
  // A path parameter keeps the type its query gives it.
  EXPECT_EQ(params[4]["schema"]["type"].as<std::string>(), "integer");
  // The query has no "org" parameter, so this entry comes from the path template alone and falls
  // back to string.
  EXPECT_EQ(params[5]["schema"]["type"].as<std::string>(), "string");
}

// With no resources added, the document still has one POST under /run-query/ per query. Caller
// input goes inside a "data" object, not into parameters.
TEST_F(SwaggerDocumentTest, EveryQueryHasAnInternalRunOperationWrappingItsBodyInData) {
  auto hidden = AddQuery("hidden", {Param("a"), Param("b", true, {}, "$.user.id")});
  // A query that is not public still gets its internal operation.
  hidden->is_public = false;
  AddQuery("computed", {Param("c", false, {}, "", "now()")});

  YAML::Node doc = Document();
  EXPECT_EQ(doc["paths"].size(), 2u);
  YAML::Node op = doc["paths"]["/run-query/hidden"]["post"];
  EXPECT_EQ(op["tags"][0].as<std::string>(), "internal");
  EXPECT_EQ(op["summary"].as<std::string>(), "b: $.user.id");
  EXPECT_FALSE(op["parameters"].IsDefined());
  YAML::Node data = op["requestBody"]["content"]["application/json"]["schema"]["properties"]["data"];
  EXPECT_EQ(data["type"].as<std::string>(), "object");
  // "b" is computed from the user, so it shows up in the summary and "a" is the one property left
  // for the caller.
  EXPECT_EQ(BodyProperties(data["properties"]), Strings{"a"});

  YAML::Node computed = doc["paths"]["/run-query/computed"]["post"];
  EXPECT_EQ(computed["summary"].as<std::string>(), "c: now()");
  // With its single parameter computed, the query has nothing to send, so the body is left out
  // instead of being described as empty.
  EXPECT_FALSE(computed["requestBody"].IsDefined());
}

TEST_F(SwaggerDocumentTest, DocumentFrameAndSortedKeys) {
  // Run for the text it leaves in the recorder. The project is empty, so just the fixed frame is
  // written.
  Document();
  const std::string& text = recorder.Body();
  // The leading newline ties each match to the start of a line, so indented keys of the same name
  // are not found.
  size_t info = text.find("\ninfo:"), openapi = text.find("\nopenapi:"), paths = text.find("\npaths:"),
         tags = text.find("\ntags:");
  // "info" sorts first, so it may open the text with no newline before it. The search then finds
  // nothing, and the prefix test covers that case.
  EXPECT_TRUE(text.rfind("info:", 0) == 0 || info < openapi) << text;
  EXPECT_LT(openapi, paths);
  EXPECT_LT(paths, tags);
  // The title starts with "|", which would open a block scalar in YAML if it were not quoted.
  EXPECT_NE(text.find("title: \"| Your OpenAPI\""), std::string::npos) << text;

  YAML::Node doc = YAML::Load(text);
  EXPECT_EQ(doc["openapi"].as<std::string>(), "3.0.3");
  // 3.0.3 cannot be read as a number and may stay plain, while the version 1.0 would turn into one
  // and must be quoted.
  EXPECT_EQ(doc["openapi"].Tag(), "?");
  EXPECT_EQ(doc["info"]["version"].as<std::string>(), "1.0");
  EXPECT_EQ(doc["info"]["version"].Tag(), "!");
  EXPECT_EQ(doc["info"]["description"].as<std::string>(), "| You api description");
  ASSERT_EQ(doc["tags"].size(), 2u);
  EXPECT_EQ(doc["tags"][0]["name"].as<std::string>(), "internal");
  EXPECT_EQ(doc["tags"][0]["description"].as<std::string>(), "Internal tags");
  EXPECT_EQ(doc["tags"][1]["name"].as<std::string>(), "api");
  // Without operations "paths" must still be an empty map, not null or missing.
  EXPECT_TRUE(doc["paths"].IsMap());
  EXPECT_EQ(doc["paths"].size(), 0u);
}

// The later of two operations on one path and method stays; methods OpenAPI
// has no operation for, unrooted paths and resources of unknown queries are
// left out.
TEST_F(SwaggerDocumentTest, WhatIsLeftOutOrReplaced) {
  AddQuery("first", {Param("a")});
  AddQuery("second", {Param("b")});
  AddResource("/x", {"GET"}, "first");
  // Replaces the GET of the first resource. PURGE must not create an entry.
  AddResource("/x", {"GET", "PURGE"}, "second");
  AddResource("/x", {"POST"}, "first");
  AddResource("/y", {"GET"}, "no-such-query");
  AddResource("relative", {"GET"}, "first");
  // Takes the path and method of the internal operation for "first", to show which of the two
  // stays.
  AddResource("/run-query/first", {"POST"}, "second");

  YAML::Node paths = Document()["paths"];
  EXPECT_EQ(Parameters(paths["/x"]["get"]), Strings{"query b false"});
  // Replacement works per method: the GET now comes from "second", but the POST from "first" is
  // still there.
  EXPECT_TRUE(paths["/x"]["post"].IsMap());
  // Just get and post; a third key would mean PURGE had slipped in.
  EXPECT_EQ(paths["/x"].size(), 2u);
  EXPECT_FALSE(paths["/y"].IsDefined());
  EXPECT_FALSE(paths["relative"].IsDefined());
  // The internal operations come after the resources and replace them.
  EXPECT_EQ(paths["/run-query/first"]["post"]["tags"][0].as<std::string>(), "internal");
}

// The two sources fail differently. A resource error is logged and the resources that were read
// stay in the document, while a query error leaves a valid document with no paths.
TEST_F(SwaggerDocumentTest, RegistryFailures) {
  AddQuery("q", {Param("a")});
  AddResource("/listed", {"GET"}, "q");
  resources->err = errors::New("rest/bad.json: broken");

  YAML::Node paths = Document()["paths"];
  EXPECT_TRUE(paths["/listed"]["get"].IsMap());
  EXPECT_TRUE(paths["/run-query/q"]["post"].IsMap());
  ASSERT_EQ(debugger->lines.size(), 1u);
  EXPECT_NE(debugger->lines[0].find("rest/bad.json: broken"), std::string::npos);

  // The query and the resource are still in the fakes, so the empty paths below come from the
  // error alone. Document() also checks that the answer is still a 200.
  registry->err = errors::New("queries/bad.json: broken");
  YAML::Node empty = Document();
  EXPECT_TRUE(empty["paths"].IsMap());
  EXPECT_EQ(empty["paths"].size(), 0u);
  EXPECT_EQ(empty["openapi"].as<std::string>(), "3.0.3");
}

TEST_F(SwaggerDocumentTest, ProjectOwnFileIsServedUnchanged) {
  // Gives the generator something to write, so a generated document would differ from the
  // project's file.
  AddQuery("q", {});
  static_file->present = true;
  static_file->data = "# mine\nopenapi: 3.0.3\npaths: {}\n";
  Document();
  // Compares raw text, since the "# mine" comment would be lost in the parsed form.
  EXPECT_EQ(recorder.Body(), static_file->data);
}

TEST(SwaggerResources, AuthorisationQueryThatDoesNotExistAddsNothing) {
  auto registry = std::make_shared<fakeRegistry>();
  // The id stays at FakeQuery's default, which must equal the resource's query name "q" for the
  // GET operation to be produced.
  auto q = std::make_shared<FakeQuery>();
  q->params = {Param("token")};
  registry->queries = {q};
  auto resources = std::make_shared<fakeResources>();
  auto r = std::make_shared<fakeResource>();
  r->path = "/r";
  r->methods = {"GET"};
  r->query = "q";
  r->authorized = true;
  resources->resources = {r};
  auto config = std::make_shared<fakeAuthConfig>();
  // The resource asks for authorisation, but no query has this name. That must add no headers and
  // must not be an error.
  config->query = "missing";

  // The static file and the debugger are null, so building the operations has to work without
  // either.
  SwaggerCtrl ctrl(nullptr, registry, resources, nullptr, config);
  auto ops = ctrl.GetSwaggerResources(Context::Background());
  ASSERT_TRUE(ops.ok());
  // The GET for /r comes first, then the internal run operation for the query.
  ASSERT_EQ(ops->size(), 2u);
  EXPECT_EQ((*ops)[0].Method, "GET");
  EXPECT_FALSE((*ops)[0].Internal);
  // With no authorisation query to claim it, "token" remains an ordinary query parameter.
  ASSERT_EQ((*ops)[0].QueryParams.size(), 1u);
  EXPECT_TRUE((*ops)[0].HeaderParams.empty());
  EXPECT_TRUE((*ops)[1].Internal);
}

}  // namespace
}  // namespace quillmar::ctrl
