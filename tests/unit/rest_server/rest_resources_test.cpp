// REST resource files: decoding, the directory reader and the validator.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "common/json.h"
#include "dir/file_reader.h"
#include "dir/standard_reader.h"
#include "rest_server/factory.h"
#include "rest_server/rest_resource.h"
#include "rest_server/validator.h"
#include "unit/app/debug_log_capture.h"
#include "utils/validation_errors.h"
#include "utils/validator.h"

namespace quillmar::rest_server {
namespace {

namespace fs = std::filesystem;
using interfaces::RestResourcePtr;
using Strings = std::vector<std::string>;

// A function that returns a value cannot use the ASSERT macros, so a failed decode is recorded as
// a non-fatal failure and an empty resource is returned. The caller can then dereference the
// result without a check.
std::shared_ptr<serverRestResource> MustDecode(std::string_view text) {
  auto r = serverRestResource::Decode(text);
  EXPECT_TRUE(r.ok()) << text << ": " << r.error().Text();
  return r.ok() ? *r : std::make_shared<serverRestResource>();
}

TEST(ServerRestResource, DecodesEveryKey) {
  auto r = MustDecode(R"({
      "path": "/orders/{id}", "methods": ["GET", "put"], "query": "order-get",
      "authorized": true, "timeout": 5,
      "cors": {"origin": "https://app.example.test", "credentials": "true",
               "headers": ["Content-Type", "X-Token"], "methods": ["GET", "PUT"]},
      "swagger": {"summary": "One order", "tags": ["orders"]}})");
  EXPECT_EQ(r->GetPath(), "/orders/{id}");
  EXPECT_EQ(r->GetQuery(), "order-get");
  EXPECT_TRUE(r->IsAuthorized());
  EXPECT_EQ(r->GetTimeoutSeconds(), 5);
  // OPTIONS does not stand in the text; it is appended because cors is present. The lower-case
  // "put" shows that the spelling is kept.
  EXPECT_EQ(r->GetMethods(), (Strings{"GET", "put", "OPTIONS"}));
  ASSERT_TRUE(r->HasCorsData());
  auto cors = r->GetCorsData();
  ASSERT_NE(cors, nullptr);
  EXPECT_EQ(cors->GetOrigin(), "https://app.example.test");
  // Credentials are text, not a boolean. A bare true is refused, as the wrong-kind cases further
  // down show.
  EXPECT_EQ(cors->GetCredentials(), "true");
  EXPECT_EQ(cors->GetHeaders(), (Strings{"Content-Type", "X-Token"}));
  // The list inside cors is returned as written; the extra OPTIONS goes only to the resource's own
  // methods.
  EXPECT_EQ(cors->GetMethods(), (Strings{"GET", "PUT"}));
  EXPECT_EQ(json::ToString(r->GetSwaggerData()), R"({"summary":"One order","tags":["orders"]})");
}

TEST(ServerRestResource, DefaultsWhenKeysAreAbsentOrNull) {
  // An explicit null must behave exactly like a missing key, so both texts run through the same
  // expectations.
  for (const char* text : {R"({})", R"({"path": null, "timeout": null, "cors": null, "swagger": null})"}) {
    auto r = MustDecode(text);
    EXPECT_EQ(r->GetPath(), "") << text;
    EXPECT_TRUE(r->GetMethods().empty()) << text;
    EXPECT_EQ(r->GetQuery(), "") << text;
    EXPECT_FALSE(r->IsAuthorized()) << text;
    // The default is 30 seconds, not zero. A zero written in the file is a different case and
    // stays zero.
    EXPECT_EQ(r->GetTimeoutSeconds(), 30) << text;
    EXPECT_FALSE(r->HasCorsData()) << text;
    // The pointer is null whenever HasCorsData is false, so callers ask that first.
    EXPECT_EQ(r->GetCorsData(), nullptr) << text;
    EXPECT_TRUE(r->GetSwaggerData().IsNull()) << text;
  }
}

TEST(ServerRestResource, MethodsGainOptionsOnlyWithCors) {
  struct Case {
    const char* text;
    Strings methods;
  };
  // Presence of the cors key decides, not its content: an empty object with no methods at all
  // still yields OPTIONS alone. The last row ends up with OPTIONS twice, once from the file and
  // once appended.
  const Case cases[] = {
      {R"({"methods": ["GET"]})", {"GET"}},
      {R"({"methods": ["GET"], "cors": {"origin": "*"}})", {"GET", "OPTIONS"}},
      {R"({"methods": ["GET"], "cors": {}})", {"GET", "OPTIONS"}},
      {R"({"cors": {}})", {"OPTIONS"}},
      // Written as they stand: nothing is deduplicated or upper-cased here.
      {R"({"methods": ["OPTIONS", "get"], "cors": {}})", {"OPTIONS", "get", "OPTIONS"}},
  };
  for (const auto& c : cases) {
    auto r = MustDecode(c.text);
    EXPECT_EQ(r->GetMethods(), c.methods) << c.text;
    // Asking twice must not grow the list.
    EXPECT_EQ(r->GetMethods(), c.methods) << c.text;
  }
}

TEST(ServerRestResource, PresentTimeoutIsUsedUnchanged) {
  // Only absence brings in the default of 30. Zero and -3 pass through without clamping, so any
  // meaning given to them belongs to the code that uses the timeout. The capitalised row shows
  // that a key is also found when its case differs.
  const std::pair<const char*, int64_t> cases[] = {
      {R"({"timeout": 5})", 5},
      {R"({"timeout": 0})", 0},
      {R"({"timeout": -3})", -3},
      {R"({"Timeout": 120})", 120},
      {R"({})", 30},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(MustDecode(text)->GetTimeoutSeconds(), want) << text;
}

TEST(ServerRestResource, RejectsKeysOfTheWrongKind) {
  // Each second text is a fragment the error must contain. A key of the wrong kind is named by its
  // dotted path, down to nested ones such as cors.headers. The top-level array and the text that
  // is not JSON have no key to name, so they are told apart by their wording. Nothing is
  // converted: "30" is not read as a number and 1.5 is not cut to 1.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"methods": "GET"})", "serverRestResource.methods"},
      {R"({"path": 1})", "serverRestResource.path"},
      {R"({"authorized": "true"})", "serverRestResource.authorized"},
      {R"({"timeout": "30"})", "serverRestResource.timeout"},
      {R"({"timeout": 1.5})", "serverRestResource.timeout"},
      {R"({"cors": "*"})", "serverRestResource.cors"},
      {R"({"cors": {"headers": "Content-Type"}})", "serverRestResource.cors.headers"},
      {R"({"cors": {"credentials": true}})", "serverRestResource.cors.credentials"},
      {R"(["/a"])", "array"},
      {R"(# resources)", "invalid JSON"},
  };
  for (const auto& [text, part] : cases) {
    auto r = serverRestResource::Decode(text);
    // Stops here if decoding succeeded, since there would be no error to read in the next line.
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_NE(r.error().Text().find(part), std::string::npos) << text << ": " << r.error().Text();
  }
}

TEST(ServerRestResource, OnlyTheFirstJsonValueCounts) {
  // The text as a whole is not valid JSON. Decoding has to stop after the first closing brace and
  // ignore the rest, not report it.
  auto r = MustDecode(R"({"path": "/first", "methods": ["GET"]} {"path": "/second"} trailing words)");
  EXPECT_EQ(r->GetPath(), "/first");
}

// Gives each test its own project directory with a rest folder and removes it afterwards. Write
// adds files, Reader builds the production reader over them, and Paths reduces a listing to
// something easy to compare.
class RestDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The process id and a random number keep test processes that run at the same time out of each
    // other's directories.
    root_ = fs::temp_directory_path() / ("quillmar-rest-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(root_ / "rest");
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a failed clean-up cannot turn a passing
    // test into a failing one.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void Write(const std::string& name, const std::string& text) {
    fs::path p = root_ / "rest" / name;
    // Lets a name contain a folder, as "sub/d.json" does below; folders that already exist are no
    // error.
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before a reader looks for it.
    std::ofstream(p, std::ios::binary) << text;
  }
  std::shared_ptr<restPathFactoryTmp> Reader() {
    return std::make_shared<restPathFactoryTmp>(
        std::make_shared<dir::directoryFileReader>(dir::NewReader(root_.string(), dir::kProjectDirRest), true));
  }
  // Keeps the order of the list, so comparing its result also checks the sorting.
  static Strings Paths(const std::vector<RestResourcePtr>& list) {
    Strings paths;
    for (const auto& r : list) paths.push_back(r->GetPath());
    return paths;
  }

  fs::path root_;
  Context ctx_ = Context::Background();
};

TEST_F(RestDir, BadFilesAreLoggedAndTheOthersListedInOrder) {
  // Two of the five files are bad in different ways: this one is not JSON, and b.json has text
  // where methods needs a list. Both are left out with a log line while the call itself succeeds.
  // The file c.json is accepted with its first object only.
  Write("README.md", "# REST resources\n");
  Write("a.json", R"({"path": "/example", "methods": ["GET", "POST", "PUT", "DELETE"], "query": "logic"})");
  Write("b.json", R"({"path": "/b", "methods": "GET"})");
  Write("c.json", R"({"path": "/c"}{"path": "/c2"})");
  Write("sub/d.json", R"({"path": "/d", "cors": {"origin": "*"}})");

  // Created before the listing, since the lines to be checked are written during that call.
  quillmar::testing::LogCapture log;
  auto listed = restFactoryValidator(Reader(), std::make_shared<utils::Validator>()).GetRestResources(ctx_);
  ASSERT_FALSE(listed.err) << listed.err.Text();
  EXPECT_EQ(Paths(listed.value), (Strings{"/example", "/c", "/d"}));
  EXPECT_EQ(listed.value[0]->GetMethods(), (Strings{"GET", "POST", "PUT", "DELETE"}));
  EXPECT_EQ(listed.value[0]->GetQuery(), "logic");
  // The file names no methods, so the single entry comes from its cors object. It also shows that
  // files in subfolders are read.
  EXPECT_EQ(listed.value[2]->GetMethods(), (Strings{"OPTIONS"}));

  auto lines = log.Lines();
  // Must hold before the two lines are indexed. It also proves that the accepted files logged
  // nothing.
  ASSERT_EQ(lines.size(), 2u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // README.md comes first because upper-case letters sort before lower-case ones.
  EXPECT_EQ(lines[0].rfind("rest factory error: invalid JSON", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("rest factory error: ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("serverRestResource.methods"), std::string::npos) << lines[1];
}

TEST_F(RestDir, ListingErrorIsReturnedWithoutResources) {
  Write("a.json", R"({"path": "/a"})");
  // A link that points to itself cannot be resolved. Unlike bad content, which costs one file,
  // this fails the whole listing, and the valid a.json is not returned either.
  fs::create_symlink("loop.json", root_ / "rest" / "loop.json");
  auto listed = restFactoryValidator(Reader(), std::make_shared<utils::Validator>()).GetRestResources(ctx_);
  ASSERT_TRUE(listed.err);
  EXPECT_NE(listed.err.Text().find("loop.json"), std::string::npos) << listed.err.Text();
  EXPECT_TRUE(listed.value.empty());
}

TEST_F(RestDir, EveryCallReadsTheDirectoryAgain) {
  // One reader serves both calls and is built before any file exists, so a list cached at
  // construction or after the first call would show up here.
  auto reader = Reader();
  Write("a.json", R"({"path": "/a"})");
  EXPECT_EQ(Paths(reader->GetRestResources(ctx_).value), (Strings{"/a"}));
  Write("b.json", R"({"path": "/b"})");
  fs::remove(root_ / "rest" / "a.json");
  EXPECT_EQ(Paths(reader->GetRestResources(ctx_).value), (Strings{"/b"}));
}

/// A resource that declares rules, as a future record kind might.
class checkedResource final : public interfaces::RestServerResourceInterface, public interfaces::ValidationInterface {
 public:
  checkedResource(std::string path, std::string query) : path_(std::move(path)), query_(std::move(query)) {}
  std::vector<std::string> GetMethods() const override { return {"GET"}; }
  const std::string& GetPath() const override { return path_; }
  const std::string& GetQuery() const override { return query_; }
  const Value& GetSwaggerData() const override { return swagger_; }
  int64_t GetTimeoutSeconds() const override { return 30; }
  bool IsAuthorized() const override { return false; }
  // Values and rules are matched by key. An empty query breaks the "required" rule, so the
  // constructor's second argument decides whether the resource passes.
  std::pair<Map, Map> ValidationData() const override {
    return {Map{{"query", Value(query_)}}, Map{{"query", Value("required")}}};
  }

 private:
  std::string path_;
  std::string query_;
  // A member because GetSwaggerData returns a reference, which could not point to a temporary.
  Value swagger_;
};

// Hands back a list and an error together, a combination the directory reader does not give in the
// symlink test above. The validator can thus be checked for what it does with both.
class fixedList final : public interfaces::RestServerResourceFactory {
 public:
  fixedList(std::vector<RestResourcePtr> list, Error err) : list_(std::move(list)), err_(std::move(err)) {}
  interfaces::WithError<std::vector<RestResourcePtr>> GetRestResources(const Context&) const override {
    return {list_, err_};
  }

 private:
  std::vector<RestResourcePtr> list_;
  Error err_;
};

TEST(RestFactoryValidator, FirstFailureIsFlattenedUnderItsPathBesideTheWholeList) {
  // Two resources break the rule, so the expected text shows that the first one in list order is
  // reported and the later one is not mentioned.
  std::vector<RestResourcePtr> list = {
      std::make_shared<checkedResource>("/ok", "q"),
      std::make_shared<checkedResource>("/orders", ""),
      std::make_shared<checkedResource>("/users", ""),
  };
  restFactoryValidator validator(std::make_shared<fixedList>(list, Error()), std::make_shared<utils::Validator>());
  auto listed = validator.GetRestResources(Context::Background());
  ASSERT_TRUE(listed.err);
  ASSERT_NE(errors::As<utils::ValidationError>(listed.err), nullptr);
  // The resource's path is joined with a dot to the failing field, followed by the rule in
  // brackets. For "/orders" and the field query this gives "/orders.query[required]".
  EXPECT_EQ(listed.err.Text(), "/orders.query[required] ERROR Failed on the 'required' tag");
  // The error does not shorten the list: the failing resources are still in it, and the caller
  // decides what to do with them.
  EXPECT_EQ(listed.value.size(), 3u);
}

TEST(RestFactoryValidator, ParentErrorIsReturnedWithItsList) {
  Error parent_err = errors::New("open rest: permission denied");
  // This resource would fail validation too. Getting the parent's error back shows that it takes
  // precedence over the rule check.
  std::vector<RestResourcePtr> list = {std::make_shared<checkedResource>("/orders", "")};
  restFactoryValidator validator(std::make_shared<fixedList>(list, parent_err), std::make_shared<utils::Validator>());
  auto listed = validator.GetRestResources(Context::Background());
  EXPECT_EQ(listed.err, parent_err);
  EXPECT_EQ(listed.value.size(), 1u);
}

}  // namespace
}  // namespace quillmar::rest_server
