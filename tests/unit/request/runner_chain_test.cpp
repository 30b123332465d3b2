/*
 * Exercises the runners a query passes through on its way to the code that answers it.
 * Registrations made at the top travel down to the dispatcher, which picks a runner by the query's
 * type, while a run passes the logger, then the validator, then the dispatcher, and its result
 * comes back the same way. The tests enter at different levels to tell the layers apart: the
 * dispatcher alone, the validator with no logger above it, or the whole chain. Run counts show
 * whether a call reached the family runner, and captured log lines show what the logger saw.
 */
#include <gtest/gtest.h>

#include <vector>

#include "interfaces/user_safe_error.h"
#include "request/runner.h"
#include "request/runner_logger.h"
#include "request/runner_validator.h"
#include "unit/app/debug_log_capture.h"
#include "unit/request/test_doubles.h"

namespace quillmar::request {
namespace {

using testing::BareParam;
using testing::Param;
using testing::Query;
using testing::Safe;

/// A family's runner: answers a fixed result or error and counts its runs.
struct FamilyRunner final : interfaces::QueryRunnerInterface {
  // Holds either a value or an error, so the same double plays both a successful and a failing
  // family.
  Result<Value> answer;
  int runs = 0;
  explicit FamilyRunner(Result<Value> a) : answer(std::move(a)) {}
  Result<Value> Run(const Context&, const interfaces::QueryPtr&,
                    const interfaces::QueryContextDataInterface&) override {
    ++runs;
    return answer;
  }
};

/// The inner chain as start-up builds it, below tracing: logger, validator, dispatcher.
struct Chain {
  // Members are initialised in the order of declaration, and each layer takes the one above it in
  // this list, so these three lines can't be reordered.
  std::shared_ptr<runner> dispatcher = std::make_shared<runner>();
  std::shared_ptr<runnerValidator> validator = std::make_shared<runnerValidator>(dispatcher);
  std::shared_ptr<runnerLogger> top = std::make_shared<runnerLogger>(validator);
};

interfaces::RequestParams WithSafe(interfaces::SafeData safe) {
  interfaces::RequestParams params;
  params.DataSafe = std::move(safe);
  return params;
}

// A query whose type had no runner answered 200 with null and logged nothing.
TEST(Runner, QueryWithNoRunnerIsAServerError) {
  // Only `sql-select` gets a runner, so the same dispatcher shows both outcomes: a type that is
  // found and a type, `rest`, that isn't.
  runner dispatcher;
  auto select = std::make_shared<FamilyRunner>(Value("rows"));
  dispatcher.AddQueryRunner("sql-select", select);
  interfaces::RequestParams params;

  auto found = dispatcher.Run(Context::Background(), Query("q", {}, "sql-select"), params);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, Value("rows"));

  auto missing = dispatcher.Run(Context::Background(), Query("q", {}, "rest"), params);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "query `q` was not run: no runner is available for its type `rest`");
  // Carries no status of its own: HTTP answers it with the generic 500.
  EXPECT_NE(errors::As<interfaces::HttpResponseErrorInterface>(missing.error()), nullptr);
  EXPECT_EQ(errors::As<interfaces::HttpResponseInterface>(missing.error()), nullptr);
  // Still 1 after two calls: the unknown type did not fall back to the runner that was registered
  // for another type.
  EXPECT_EQ(select->runs, 1);
}

// Registering a type twice is no error. The second runner takes the place of the first, so the
// order of registration decides which one answers.
TEST(Runner, LaterRegistrationReplacesEarlier) {
  runner dispatcher;
  dispatcher.AddQueryRunner("rest", std::make_shared<FamilyRunner>(Value("first")));
  dispatcher.AddQueryRunner("rest", std::make_shared<FamilyRunner>(Value("second")));
  interfaces::RequestParams params;
  auto result = dispatcher.Run(Context::Background(), Query("q", {}, "rest"), params);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, Value("second"));
}

TEST(RunnerChain, RegistrationThroughTopReachesDispatcher) {
  Chain chain;
  auto js = std::make_shared<FamilyRunner>(Value("done"));
  chain.top->AddQueryRunner("javascript", js);
  interfaces::RequestParams params;
  // Run at the bottom directly: only a forwarded registration can answer.
  auto result = chain.dispatcher->Run(Context::Background(), Query("q", {}, "javascript"), params);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, Value("done"));
  EXPECT_EQ(js->runs, 1);
}

// One row of the validator's table: the parameter the query declares, the data that arrived for
// it, and whether the run may go on. The name becomes part of the test's name, so it must be
// unique and made of letters, digits or underscores.
struct ValidatorCase {
  std::string name;
  interfaces::QueryParamPtr param;
  interfaces::SafeData safe;
  bool passes;
};

class RunnerValidatorTest : public ::testing::TestWithParam<ValidatorCase> {};

TEST_P(RunnerValidatorTest, RequiredNullNeedsDefault) {
  const auto& c = GetParam();
  Chain chain;
  auto family = std::make_shared<FamilyRunner>(Value("ok"));
  // Registered under `test` because that is the type `Query` gives when none is passed.
  chain.top->AddQueryRunner("test", family);
  quillmar::testing::LogCapture log;

  auto params = WithSafe(c.safe);
  // Enters at the validator, below the logger, so the error is checked as the validator made it.
  auto result = chain.validator->Run(Context::Background(), Query("q", {c.param}), params);
  if (c.passes) {
    ASSERT_TRUE(result.ok()) << result.error().Text();
    EXPECT_EQ(family->runs, 1);
    return;
  }
  ASSERT_FALSE(result.ok());
  // A refusal must stop the run before the family's runner is reached, not merely change its
  // result.
  EXPECT_EQ(family->runs, 0);
  EXPECT_EQ(result.error().Text(), "param `" + c.param->GetName() + "` is required but not provided");
  auto* safe = errors::As<interfaces::UserSafeErrorInterface>(result.error());
  ASSERT_NE(safe, nullptr);
  // The text shown to the user is the whole error text, so the message may hold nothing but the
  // parameter's name and the fixed wording.
  EXPECT_EQ(safe->UserSafeMessage(), result.error().Text());
  // Not status-aware: HTTP answers it with its own fallback.
  EXPECT_EQ(errors::As<interfaces::HttpResponseInterface>(result.error()), nullptr);
}

// A null value together with an SQL text: the database is to supply the value, so the null here
// doesn't mean that the parameter is missing. `Safe` can't build this, as it gives no entry an SQL
// text.
interfaces::SafeData SqlFilled(const interfaces::QueryParamPtr& param) {
  interfaces::SafeData safe;
  safe["created"] = std::make_shared<interfaces::RequestParamSafeData>(param, Value(), "NOW()");
  return safe;
}

// Kept in one variable so that the query's declaration and the entry in the safe data refer to the
// same parameter object.
const interfaces::QueryParamPtr kSqlParam = Param("created").Required().Sql("NOW()");

// Null and absent are refused alike, and so is a declared default that is itself null. An empty
// text counts as provided. `Safe` puts its values under declarations that are not required, so the
// refusal of `id` with a null value can only come from the declaration in the query.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunnerValidatorTest,
    ::testing::Values(
        ValidatorCase{"NullWithoutDefault", std::make_shared<BareParam>("id", true), Safe({{"id", Value()}}), false},
        ValidatorCase{"AbsentWithoutDefault", std::make_shared<BareParam>("id", true), Safe({}), false},
        ValidatorCase{"NullWithDefault", Param("id").Required().Default(5), Safe({{"id", Value()}}), true},
        ValidatorCase{"NullWithNullDefault", Param("id").Required(), Safe({{"id", Value()}}), false},
        ValidatorCase{"EmptyTextIsAValue", std::make_shared<BareParam>("id", true), Safe({{"id", ""}}), true},
        ValidatorCase{"NotRequiredNull", std::make_shared<BareParam>("id", false), Safe({{"id", Value()}}), true},
        ValidatorCase{"FilledBySql", kSqlParam, SqlFilled(kSqlParam), true}),
    [](const auto& info) { return info.param.name; });

TEST(RunnerValidator, ReportsFirstFailingInDeclarationOrder) {
  runnerValidator validator(std::make_shared<runner>());
  // Declares `b` before `a`, while the data lists `a` first and both are null. An error that names
  // `b` therefore shows that the query's order decides, not the data's order or the alphabet.
  auto query = Query("q", {std::make_shared<BareParam>("b", true), std::make_shared<BareParam>("a", true)});
  auto params = WithSafe(Safe({{"a", Value()}, {"b", Value()}}));
  auto result = validator.Run(Context::Background(), query, params);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().Text(), "param `b` is required but not provided");
}

TEST(RunnerLogger, FailedRunLoggedOnceAndReturnedUnchanged) {
  Chain chain;
  Error failure = errors::New("an error had occurred - sql");
  chain.top->AddQueryRunner("sql-select", std::make_shared<FamilyRunner>(failure));
  quillmar::testing::LogCapture log;
  interfaces::RequestParams params;

  auto result = chain.top->Run(Context::Background(), Query("orders-select", {}, "sql-select"), params);
  ASSERT_FALSE(result.ok());
  // Compares the error itself and not just its text, so the logger may not wrap or rebuild what it
  // passes up.
  EXPECT_EQ(result.error(), failure);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"Running query error `orders-select` an error had occurred - sql"});
}

TEST(RunnerLogger, SuccessAndValidatorRefusalAreLoggedAsRuns) {
  Chain chain;
  chain.top->AddQueryRunner("test", std::make_shared<FamilyRunner>(Value(1)));
  quillmar::testing::LogCapture log;

  interfaces::RequestParams ok_params;
  ASSERT_TRUE(chain.top->Run(Context::Background(), Query("fine"), ok_params).ok());
  // A successful run leaves no line, so the check further down sees only the refused query.
  EXPECT_TRUE(log.Lines().empty());

  auto refused = WithSafe(Safe({{"id", Value()}}));
  auto result =
      chain.top->Run(Context::Background(), Query("strict", {std::make_shared<BareParam>("id", true)}), refused);
  ASSERT_FALSE(result.ok());
  // The logger sits above the validator, which is why a query that never reached its runner still
  // gets a line.
  EXPECT_EQ(log.Lines(),
            std::vector<std::string>{"Running query error `strict` param `id` is required but not provided"});
}

/// A script's runner: runs a child query through the top of the chain and
/// fails in turn when the child fails.
struct ScriptRunner final : interfaces::QueryRunnerInterface {
  // The dispatcher at the bottom of the chain holds this runner, so an owning pointer back to the
  // top could close a cycle and keep the chain alive. It must be set before the first run, and the
  // chain must outlive that run.
  std::weak_ptr<interfaces::RunnerInterfaceComplex> top;
  Result<Value> Run(const Context& ctx, const interfaces::QueryPtr&,
                    const interfaces::QueryContextDataInterface& params) override {
    // Goes back in at the top rather than to the dispatcher, so the child is validated and logged
    // like any other query. It gets the parent's request data unchanged.
    auto child = top.lock()->Run(ctx, Query("child-select", {}, "sql-select"), params);
    if (!child.ok()) return errors::Wrap("script failed: " + child.error().Text(), child.error());
    return child;
  }
};

TEST(RunnerLogger, ChildFailureFromScriptGetsItsOwnLine) {
  Chain chain;
  auto script = std::make_shared<ScriptRunner>();
  script->top = chain.top;
  chain.top->AddQueryRunner("javascript", script);
  chain.top->AddQueryRunner("sql-select", std::make_shared<FamilyRunner>(errors::New("boom")));
  quillmar::testing::LogCapture log;
  interfaces::RequestParams params;

  auto result = chain.top->Run(Context::Background(), Query("parent-js", {}, "javascript"), params);
  ASSERT_FALSE(result.ok());
  // The child's line comes first because its run ends inside the parent's. The parent's line
  // repeats `boom` only because the script put the child's text into its own error.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Running query error `child-select` boom",
                                                   "Running query error `parent-js` script failed: boom"}));
}

}  // namespace
}  // namespace quillmar::request
