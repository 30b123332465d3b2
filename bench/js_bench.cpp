// Script queries through the runner chain a REST request goes through, with the
// components built as the program builds them in `prod`: the bench project
// directory (bench/projects/js) read by the production readers and registries,
// the permission checker on top, the type dispatcher at the bottom.
//
//   BM_TrivialScript     setResult({ok: true, n: 1})
//   BM_SubQuerySql       setResult(run('one-row', {id: 1})), a select on the
//                        test PostgreSQL (QUILLMAR_TEST_PG_URI)
//   BM_TrivialScriptRss  100,000 trivial runs between two readings of VmRSS
//
// QUILLMAR_BENCH_PROJECT names another project directory with the same queries.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "app/config.h"
#include "app/config_env.h"
#include "app/debugger.h"
#include "app/env_reader.h"
#include "app/use_cache.h"
#include "auth/custom_user_fetcher.h"
#include "auth/permission_checking.h"
#include "common/json.h"
#include "connection/connection_factory.h"
#include "connection/connection_reader_cached.h"
#include "dir/file_reader.h"
#include "dir/standard_reader.h"
#include "html/ugc_sanitizer.h"
#include "js/factory.h"
#include "js/impl/engine.h"
#include "js/types.h"
#include "mysql/factory.h"
#include "mysql/types.h"
#include "query/query_factory.h"
#include "query/query_factory_json.h"
#include "query/query_reader.h"
#include "query/query_reader_cached.h"
#include "query/query_reader_external_content.h"
#include "query/query_validator.h"
#include "request/logic_request_params_parser.h"
#include "request/logic_request_params_parser_server_data.h"
#include "request/params_factory.h"
#include "request/runner.h"
#include "request/runner_logger.h"
#include "request/runner_validator.h"
#include "tracing/runner_tracing.h"
#include "utils/validator.h"

namespace {

using namespace quillmar;

constexpr int kRssRuns = 100000;
constexpr auto kRequestTimeout = std::chrono::seconds(30);
// The bench project's connection, overridden through its environment variable.
constexpr const char* kConnectionEnv = "BENCH_PG_DNS";
constexpr const char* kPgUriEnv = "QUILLMAR_TEST_PG_URI";

std::string ProjectDir() {
  const char* dir = std::getenv("QUILLMAR_BENCH_PROJECT");
  return dir && *dir ? dir : QUILLMAR_BENCH_PROJECT_DIR;
}

std::shared_ptr<dir::directoryFileReader> DirReader(const std::string& path, int kind, bool nested) {
  return std::make_shared<dir::directoryFileReader>(dir::NewReader(path, kind), nested);
}

/// The part of the program's object graph that a REST request's query run
/// touches, wired in the program's order, with `prod`'s switches: cache on,
/// debug output off, not a development run.
class Program {
 public:
  Program(js::engine::Host& host, const std::string& path) {
    auto debugger = std::make_shared<app::debugLogger>();
    debugger->Enable(false);
    auto env_reader = std::make_shared<app::EnvReader>(debugger);
    auto root_reader = DirReader(path, dir::kProjectDirRoot, false);
    auto rule_validator = std::make_shared<utils::Validator>();

    auto dispatcher = std::make_shared<request::runner>();
    auto runner_validator = std::make_shared<request::runnerValidator>(dispatcher);
    auto runner_logger = std::make_shared<request::runnerLogger>(runner_validator);
    std::shared_ptr<tracing::runnerTracing> tracer = tracing::NewRunnerTracing(runner_logger, app_ctx_, nullptr);

    auto use_cache = std::make_shared<app::useCacheImpl>();
    use_cache->SetUseCache(true);

    auto config_loader =
        std::make_shared<app::configEnvLoader>(std::make_shared<app::ConfigFetcher>(root_reader), env_reader);
    Result<interfaces::ConfigPtr> config = config_loader->GetConfig(app_ctx_);
    if (!config.ok()) {
      error_ = "loading the configuration of " + path + ": " + config.error().Text();
      return;
    }
    std::shared_ptr<const interfaces::ConfigInternalInterface> config_section(*config,
                                                                              &(*config)->GetInternalConfig());

    auto query_types = std::make_shared<query::queryFactory>();
    auto connection_types = std::make_shared<connection::factory>();
    mysql::RegisterTypes(*query_types, *connection_types);
    js::RegisterTypes(*query_types);
    auto connections = connection::NewConnectionList(
        connection_types, DirReader(path, dir::kProjectDirConnections, true), env_reader, use_cache);

    auto query_factory = std::make_shared<query::queryFactoryJson>(query_types);
    auto query_reader =
        std::make_shared<query::queryReader>(query_factory, DirReader(path, dir::kProjectDirQueries, true));
    queries_ = std::make_shared<query::QueryReaderCached>(
        std::make_shared<query::QueryValidator>(
            std::make_shared<query::queryReaderExternalContent>(root_reader, query_reader), rule_validator),
        use_cache);

    user_fetcher_ = std::make_shared<auth::customUserFetcher>(config_section, *tracer, queries_, debugger);
    auto server_data = std::make_shared<request::logicRequestParamsParserServerData>(*config, user_fetcher_);
    auto params_parser =
        std::make_shared<request::queryParamsParser>(server_data, std::make_shared<html::UgcSanitizer>());
    params_factory_ = std::make_shared<request::paramsFactory>(params_parser);
    user_fetcher_->SetRequestParamsFactory(*params_factory_);

    app_state_.SetMode(interfaces::ApplicationMode::Http);
    app_state_.SetDevEnv(false);
    runner_ = std::make_shared<auth::permissionChecking>(tracer, user_fetcher_, true, &app_state_);

    interfaces::SqlDependencies sql = mysql::Factory(*runner_, connections, params_factory_, debugger);
    js::Factory(host, *runner_, queries_, params_factory_, sql, user_fetcher_, *config, debugger, use_cache, root_reader,
                DirReader(path, dir::kProjectDirJs, false));
  }

  /// Set when the project could not be loaded.
  const std::string& Error() const { return error_; }

  /// One run of query `id` as the REST handler does it: a request deadline, the
  /// module marker, the current user, the query lookup, the parameter set and
  /// the run through the top of the chain.
  Result<Value> Run(const std::string& id, const Map& data) const {
    auto [deadline_ctx, cancel] = app_ctx_.WithDeadline(Context::Clock::now() + kRequestTimeout);
    Context ctx = deadline_ctx.WithValue(std::string(interfaces::kCtxApplicationModule),
                                         interfaces::ApplicationModule::RestEndpoint);
    ctx = user_fetcher_->InitializeCurrentUser(ctx, data);
    Result<Value> result = [&]() -> Result<Value> {
      Result<interfaces::QueryPtr> query = queries_->GetQuery(ctx, id);
      if (!query.ok()) return query.error();
      Result<interfaces::QueryContextPtr> params = params_factory_->NewQueryFromData(ctx, *query, data);
      if (!params.ok()) return params.error();
      return runner_->Run(ctx, *query, **params);
    }();
    cancel();
    return result;
  }

 private:
  Context app_ctx_ = Context::Background();
  app::ApplicationState app_state_;
  std::shared_ptr<interfaces::QueryListSingle> queries_;
  std::shared_ptr<auth::customUserFetcher> user_fetcher_;
  std::shared_ptr<request::paramsFactory> params_factory_;
  std::shared_ptr<auth::permissionChecking> runner_;
  std::string error_;
};

// The script engine, built by main as the program builds it.
js::engine::Host* g_host = nullptr;

/// Built on first use and never destroyed: the script runners and the
/// dispatcher hold each other.
const Program& Shared() {
  static const Program* program = [] {
    // The connection file takes the test server's address through its override.
    if (const char* uri = std::getenv(kPgUriEnv); uri && *uri) setenv(kConnectionEnv, uri, 1);
    return new Program(*g_host, ProjectDir());
  }();
  return *program;
}

/// The answer as the HTTP side writes it: status and JSON body.
std::string Answer(const Result<Value>& result) {
  if (!result.ok()) return "error: " + result.error().Text();
  if (const auto* response = result->GetNative<interfaces::HttpResponseInterface>()) {
    return std::to_string(response->GetStatusCode()) + " " + json::ToString(response->GetData());
  }
  return "200 " + json::ToString(*result);
}

/// Runs `id` once and checks its answer; false (with the benchmark skipped)
/// when the project or the answer is not what the benchmark measures.
bool Check(benchmark::State& state, const std::string& id, const Map& data, const std::string& expected) {
  const Program& program = Shared();
  if (!program.Error().empty()) {
    state.SkipWithError(program.Error().c_str());
    return false;
  }
  std::string answer = Answer(program.Run(id, data));
  if (answer != expected) {
    std::string message = "query `" + id + "` answered `" + answer + "`, expected `" + expected + "`";
    state.SkipWithError(message.c_str());
    return false;
  }
  return true;
}

void RunLoop(benchmark::State& state, const std::string& id, const Map& data) {
  const Program& program = Shared();
  for (auto _ : state) {
    Result<Value> result = program.Run(id, data);
    if (!result.ok()) {
      std::string message = "query `" + id + "` failed: " + result.error().Text();
      state.SkipWithError(message.c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
  }
}

const char* kTrivialAnswer = R"(200 {"n":1,"ok":true})";

void BM_TrivialScript(benchmark::State& state) {
  if (!Check(state, "trivial", {}, kTrivialAnswer)) return;
  RunLoop(state, "trivial", {});
}
BENCHMARK(BM_TrivialScript)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SubQuerySql(benchmark::State& state) {
  const char* uri = std::getenv(kPgUriEnv);
  if (uri == nullptr || *uri == '\0') {
    state.SkipWithError(
        "QUILLMAR_TEST_PG_URI is not set: start the test servers first with eval \"$(scripts/services.sh up)\"");
    return;
  }
  if (!Check(state, "sub-query", {}, R"(200 {"id":1,"name":"one"})")) return;
  RunLoop(state, "sub-query", {});
}
BENCHMARK(BM_SubQuerySql)->Unit(benchmark::kMicrosecond)->UseRealTime();

struct Memory {
  double rss_kib = 0;
  double hwm_kib = 0;
};

/// VmRSS and VmHWM of this process, in KiB.
Memory ReadMemory() {
  Memory m;
  std::ifstream status("/proc/self/status");
  std::string key;
  double value = 0;
  while (status >> key) {
    if (key == "VmRSS:" && status >> value) m.rss_kib = value;
    if (key == "VmHWM:" && status >> value) m.hwm_kib = value;
    status.ignore(1 << 20, '\n');
  }
  return m;
}

struct RssFigures {
  bool measured = false;
  Memory before, after;
  double seconds = 0;
};
RssFigures g_rss;

// A fixed count of runs, one repetition whatever the command line asks: the
// figure is the growth between the two readings, not the time.
void BM_TrivialScriptRss(benchmark::State& state) {
  if (!Check(state, "trivial", {}, kTrivialAnswer)) return;
  const Program& program = Shared();
  // The thread's engine context, the caches and the allocator's arenas settle first.
  for (int i = 0; i < 1000; ++i) (void)program.Run("trivial", {});
  Memory before = ReadMemory();
  auto started = std::chrono::steady_clock::now();
  RunLoop(state, "trivial", {});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  Memory after = ReadMemory();
  state.counters["rss_before_MiB"] = before.rss_kib / 1024;
  state.counters["rss_after_MiB"] = after.rss_kib / 1024;
  state.counters["rss_growth_MiB"] = (after.rss_kib - before.rss_kib) / 1024;
  state.counters["rss_peak_MiB"] = after.hwm_kib / 1024;
  g_rss = {true, before, after, seconds};
}
BENCHMARK(BM_TrivialScriptRss)->Iterations(kRssRuns)->Repetitions(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  auto host = std::make_unique<js::engine::Host>();
  g_host = host.get();
  benchmark::RunSpecifiedBenchmarks();
  if (g_rss.measured) {
    std::printf("\nRSS around %d trivial runs (%.1f s): before %.1f MiB, after %.1f MiB, growth %+.1f MiB, peak %.1f MiB\n",
                kRssRuns, g_rss.seconds, g_rss.before.rss_kib / 1024, g_rss.after.rss_kib / 1024,
                (g_rss.after.rss_kib - g_rss.before.rss_kib) / 1024, g_rss.after.hwm_kib / 1024);
  }
  std::fflush(nullptr);
  benchmark::Shutdown();
  // The engine stops; the components that hold each other are left to the exit.
  host.reset();
  std::exit(0);
}
