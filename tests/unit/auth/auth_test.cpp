/*
 * Checks how the result of an authentication query becomes the current user of a request, and how
 * the roles on queries and pages are then held against that user. Small fakes replace the
 * configuration, query list, parameter factory, runner and logger. A test sets what they answer,
 * calls the fetcher or the checker, then reads the returned Context, the run counter or the logged
 * lines. The user travels in the Context, so the permission tests place one there directly and
 * skip authentication.
 */
#include <gtest/gtest.h>

#include "support/fake_query.h"
#include "app/app_state.h"
#include "auth/custom_user_fetcher.h"
#include "auth/permission_checking.h"
#include "common/json.h"

namespace quillmar::auth {
namespace {

using interfaces::QueryPtr;

// Both strings are filled in by the test. `server` holds the path of the server-side data the
// parameter is taken from, which is what the refusal test turns on.
struct Param : interfaces::QueryParamTypeInterface, interfaces::QueryParamServerSideDataInterface {
  std::string name, server;
  const std::string& GetName() const override { return name; }
  bool IsRequired() const override { return false; }
  const std::string& GetServerSideData() const override { return server; }
};

// The authentication query the section names.
struct Query : test_support::FakeQuery {
  // The id equals the default name in Section, so the fixture's lookup succeeds without further
  // setup.
  Query() {
    id = "auth";
    type = "javascript";
  }
};

struct Queries : interfaces::QueryListSingle {
  std::shared_ptr<Query> query;
  // A null `query` fails every lookup, as does a different id. The failure test compares this
  // error text inside a log line, so the two wordings have to change together.
  Result<QueryPtr> GetQuery(const Context&, std::string_view id) const override {
    if (query && query->id == id) return QueryPtr(query);
    return errors::New("query `" + std::string(id) + "` was not found");
  }
};

struct Factory : interfaces::ParamsFactoryInterface {
  // Carries the context and data over and ignores the query, so the parameters hold just what the
  // caller passed.
  Result<interfaces::QueryContextPtr> NewQueryFromData(const Context& ctx, const QueryPtr&,
                                                       const Map& data) const override {
    auto p = std::make_shared<interfaces::RequestParams>();
    p->Ctx = ctx;
    p->BaseRequestData = data;
    return interfaces::QueryContextPtr(p);
  }
  // Returns an error so that a test reaching this path by mistake fails instead of running on
  // made-up parameters.
  Result<interfaces::QueryContextPtr> NewQueryFromParent(const QueryPtr&, const interfaces::QueryContextDataInterface&,
                                                         const Map&) const override {
    return errors::New("unused");
  }
};

struct Runner : interfaces::RunnerInterfaceComplex {
  // Holds either a value or an error, so one field scripts both outcomes. The default is success
  // with a null value.
  Result<Value> result = Value();
  // Counts calls, which lets a test prove that a refused query was never started.
  int runs = 0;
  void AddQueryRunner(std::string, interfaces::QueryRunnerPtr) override {}
  Result<Value> Run(const Context&, const QueryPtr&, const interfaces::QueryContextDataInterface&) override {
    ++runs;
    return result;
  }
};

// All three methods append to one list in call order. DebugOnce does not drop repeats and
// DebugFunc builds its text at once, so the list size is the true number of calls.
struct Logger : interfaces::DebugLoggerInterface {
  std::vector<std::string> lines;
  void Debug(std::string_view t) override { lines.emplace_back(t); }
  void DebugOnce(std::string_view t) override { lines.emplace_back(t); }
  void DebugFunc(const std::function<std::string()>& f) override { lines.push_back(f()); }
};

struct Section : interfaces::ConfigInternalInterface {
  // Tests change this after the fetcher is built, which works because both share the same Section.
  std::string query = "auth";
  std::string GetAuthQuery(const Context&) const override { return query; }
  std::string GetAuthJwtAlg(const Context&) const override { return ""; }
  std::string GetAuthJwtCertificatePath(const Context&) const override { return ""; }
  int64_t GetHttpTimeoutSeconds(const Context&) const override { return 90; }
};

// Dereferences the parse result without a check, so the text must be valid JSON.
Value Parse(const char* text) { return *json::Parse(text); }

TEST(UserFromResult, ShapesOfTheAuthenticationResult) {
  auto user = customUserFetcher::UserFromResult(Parse(R"({"user":{"id":1},"permissions":["admin","x"]})"));
  ASSERT_TRUE(user);
  EXPECT_EQ(user->GetUserPermissionRoles(), (std::vector<std::string>{"admin", "x"}));
  // An empty user object, a list in place of the user and a result that is no object at all each
  // give no user, not a user without data.
  EXPECT_FALSE(customUserFetcher::UserFromResult(Parse(R"({"user":{}})")));
  EXPECT_FALSE(customUserFetcher::UserFromResult(Parse(R"({"user":[1]})")));
  EXPECT_FALSE(customUserFetcher::UserFromResult(Parse(R"([1])")));
  // One entry that is not a string voids the whole permission list. With ["admin",3] the user is
  // still accepted but holds no roles, not even `admin`.
  auto mixed = customUserFetcher::UserFromResult(Parse(R"({"user":{"id":1},"permissions":["admin",3]})"));
  ASSERT_TRUE(mixed);
  EXPECT_TRUE(mixed->GetUserPermissionRoles().empty());
}

TEST(HasAccess, RolesAreComparedExactly) {
  customUser admin(Map{{"id", 1}}, {"admin"});
  // One shared role is enough: the user holds only `admin`, yet passes a list that also names
  // `editor`.
  EXPECT_TRUE(HasAccess({"admin", "editor"}, &admin, true));
  EXPECT_FALSE(HasAccess({"editor"}, &admin, true));
  EXPECT_FALSE(HasAccess({"Admin"}, &admin, true));
  EXPECT_TRUE(HasAccess({}, &admin, true));
  // With no required roles even a null user passes. Once a role is required a null user is
  // refused, unless the last argument is false, as in the final check.
  EXPECT_TRUE(HasAccess({}, nullptr, true));
  EXPECT_FALSE(HasAccess({"admin"}, nullptr, true));
  EXPECT_TRUE(HasAccess({"admin"}, nullptr, false));
}

class FetcherTest : public ::testing::Test {
 protected:
  // The factory is not a constructor argument, so it is handed over here before each test body
  // runs.
  void SetUp() override {
    queries_->query = std::make_shared<Query>();
    fetcher_->SetRequestParamsFactory(*factory_);
  }
  std::shared_ptr<Section> section_ = std::make_shared<Section>();
  std::shared_ptr<Runner> runner_ = std::make_shared<Runner>();
  std::shared_ptr<Queries> queries_ = std::make_shared<Queries>();
  std::shared_ptr<Logger> logger_ = std::make_shared<Logger>();
  std::shared_ptr<Factory> factory_ = std::make_shared<Factory>();
  // Keep this below the fakes. Members are initialized in the order they are declared, and this
  // initializer dereferences `runner_` and copies the other pointers.
  std::shared_ptr<customUserFetcher> fetcher_ =
      std::make_shared<customUserFetcher>(section_, *runner_, queries_, logger_);
};

TEST_F(FetcherTest, SuccessfulAuthenticationPutsUserInContext) {
  runner_->result = Parse(R"({"user":{"id":1234,"username":"test"},"permissions":["admin"]})");
  // The user is attached to the returned Context, so later questions must be asked with `ctx`, not
  // with the background context passed in.
  Context ctx = fetcher_->InitializeCurrentUser(Context::Background(), Map{});
  ASSERT_TRUE(fetcher_->HasLoggedInUser(ctx));
  auto user = fetcher_->GetCurrentUser(ctx);
  ASSERT_TRUE(user.ok() && *user);
  // The interface data is the `user` object alone; the permissions beside it in the result do not
  // show up.
  EXPECT_EQ(json::ToString(Value((*user)->GetInterfaceData())), R"({"id":1234,"username":"test"})");
}

// InitializeCurrentUser hands back a usable Context even on failure, so the log line is the only
// trace of what went wrong.
TEST_F(FetcherTest, FailuresLeaveTheRequestAnonymous) {
  runner_->result = errors::New("script broke");
  Context ctx = fetcher_->InitializeCurrentUser(Context::Background(), Map{});
  EXPECT_FALSE(fetcher_->HasLoggedInUser(ctx));
  ASSERT_EQ(logger_->lines.size(), 1u);
  EXPECT_EQ(logger_->lines[0], "an error had occurred when running authorization script broke");

  section_->query = "missing";
  ctx = fetcher_->InitializeCurrentUser(Context::Background(), Map{});
  EXPECT_FALSE(fetcher_->HasLoggedInUser(ctx));
  EXPECT_EQ(logger_->lines.back(), "an error had occurred when running authorization query `missing` was not found");

  // The count stays at two, so this third attempt logs nothing, unlike the two before it.
  section_->query = "";
  EXPECT_FALSE(fetcher_->HasLoggedInUser(fetcher_->InitializeCurrentUser(Context::Background(), Map{})));
  EXPECT_EQ(logger_->lines.size(), 2u);
}

TEST_F(FetcherTest, QueryDependingOnUserIsRefusedWhateverTheCase) {
  auto param = std::make_shared<Param>();
  param->name = "id";
  // Upper case on purpose: the refusal message speaks of `$.user`, and the check has to catch this
  // spelling too.
  param->server = "$.USER.id";
  queries_->query->params.push_back(param);
  runner_->result = Parse(R"({"user":{"id":1}})");
  Context ctx = fetcher_->InitializeCurrentUser(Context::Background(), Map{});
  EXPECT_FALSE(fetcher_->HasLoggedInUser(ctx));
  // The scripted result would have logged a user in, so zero runs shows that the refusal comes
  // before the query is started.
  EXPECT_EQ(runner_->runs, 0);
  EXPECT_EQ(logger_->lines.back(), "query `auth` MUST NOT have any param that require $.user data!");
}

TEST(PermissionChecking, RefusesMissingRolesAndTrustsQueueRuns) {
  auto inner = std::make_shared<Runner>();
  inner->result = Value("ran");
  // This fetcher never authenticates: its Queries holds no query and no factory is set. It serves
  // only to read the user placed in the context below.
  auto fetcher = std::make_shared<customUserFetcher>(std::make_shared<Section>(), *inner, std::make_shared<Queries>(),
                                                     std::make_shared<Logger>());
  app::ApplicationState state;
  permissionChecking checker(inner, fetcher, true, &state);

  auto query = std::make_shared<Query>();
  query->roles = {"editor"};
  interfaces::RequestParams params;
  params.Ctx = Context::Background().WithValue(
      std::string(interfaces::kCtxCurrentUser),
      interfaces::CurrentUserPtr(std::make_shared<customUser>(Map{{"id", 1}}, std::vector<std::string>{"admin"})));

  auto refused = checker.Run(params.Ctx, query, params);
  ASSERT_FALSE(refused.ok());
  // The refusal is an error that also carries an HTTP response, so the status and the JSON body
  // can be read from it.
  auto* status = errors::As<interfaces::HttpResponseInterface>(refused.error());
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->GetStatusCode(), 403);
  EXPECT_EQ(json::ToString(status->GetData()), R"({"message":"You have no access"})");
  EXPECT_EQ(inner->runs, 0);

  query->roles = {"admin", "editor"};
  EXPECT_EQ(checker.Run(params.Ctx, query, params)->AsString(), "ran");

  query->roles = {"nobody"};
  // The mode is changed after the checker was built and still takes effect, because the checker
  // was given a pointer to the state. The user lacks `nobody`, so only the mode can explain the
  // success.
  state.SetMode(interfaces::ApplicationMode::QueueConsumer);
  EXPECT_TRUE(checker.Run(params.Ctx, query, params).ok());
}

}  // namespace
}  // namespace quillmar::auth

namespace quillmar::auth {
namespace {

// The id doubles as the name. Roles come through the second interface, and an empty list marks a
// page as open to everybody.
struct Page : interfaces::PageInterface, interfaces::PermissionRolesAware {
  std::string id;
  std::vector<std::string> roles;
  std::vector<interfaces::PageComponentPtr> components;
  Page(std::string i, std::vector<std::string> r) : id(std::move(i)), roles(std::move(r)) {}
  const std::string& GetId() const override { return id; }
  const std::string& GetName() const override { return id; }
  const std::vector<interfaces::PageComponentPtr>& GetComponents() const override { return components; }
  const std::vector<std::string>& GetPermissionRoles() const override { return roles; }
};

struct Pages : interfaces::PageListInterface {
  std::vector<interfaces::PagePtr> pages;
  // Returns the full list and an empty error, so whatever is missing from a listing was removed by
  // the checker.
  interfaces::WithError<std::vector<interfaces::PagePtr>> GetPages(
      const Context&, const interfaces::PageListParamsInterface&) const override {
    return {pages, {}};
  }
};

struct ListParams : interfaces::PageListParamsInterface {
  Context ctx = Context::Background();
  const Context& GetContext() const override { return ctx; }
};

TEST(PermissionCheckingPages, ListsPagesTheUserMaySeeInEveryMode) {
  auto pages = std::make_shared<Pages>();
  pages->pages = {std::make_shared<Page>("open", std::vector<std::string>{}),
                  std::make_shared<Page>("admin", std::vector<std::string>{"admin"}),
                  std::make_shared<Page>("editors", std::vector<std::string>{"editor"})};
  app::ApplicationState state;
  // Queue mode lifts the role check for queries, but this test expects page listings to be
  // filtered all the same.
  state.SetMode(interfaces::ApplicationMode::QueueConsumer);
  Runner unused;
  // Null collaborators are enough here, since listing pages only needs the user found in the
  // context.
  auto fetcher = std::make_shared<customUserFetcher>(nullptr, unused, nullptr, nullptr);
  permissionChecking checker(nullptr, fetcher, true, &state, pages);

  auto ids = [&](const ListParams& params) {
    std::vector<std::string> out;
    auto listed = checker.GetPages(params.ctx, params);
    EXPECT_FALSE(listed.err);
    for (const auto& p : listed.value) out.push_back(p->GetId());
    return out;
  };
  ListParams anonymous;
  EXPECT_EQ(ids(anonymous), std::vector<std::string>{"open"});
  ListParams admin;
  admin.ctx = Context::Background().WithValue(
      std::string(interfaces::kCtxCurrentUser),
      interfaces::CurrentUserPtr(std::make_shared<customUser>(Map{{"id", 1}}, std::vector<std::string>{"admin"})));
  // The `editors` page is dropped and the others keep the order of the source list.
  EXPECT_EQ(ids(admin), (std::vector<std::string>{"open", "admin"}));
}

}  // namespace
}  // namespace quillmar::auth
