// The connection registry over a real connections directory: type factory,
// decoding, environment overrides, listing and the cache.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "app/use_cache.h"
#include "connection/connection_factory.h"
#include "connection/connection_factory_env.h"
#include "connection/connection_factory_json.h"
#include "connection/connection_reader.h"
#include "connection/connection_reader_cached.h"
#include "support/registered_types.h"
#include "dir/file_reader.h"
#include "dir/standard_reader.h"
#include "mysql/connection_data.h"
#include "rabbit/connection_data.h"
#include "rest/connection_config.h"
#include "unit/app/debug_log_capture.h"
#include "unit/connection/test_env.h"

namespace quillmar::connection {
namespace {

namespace fs = std::filesystem;
using interfaces::ConnectionPtr;
using quillmar::testing::LogCapture;
using quillmar::testing::ScopedEnv;

// Keeps list order and duplicates, so comparing the result checks both: two records named "db"
// give {"db", "db"}.
std::vector<std::string> Ids(const std::vector<ConnectionPtr>& list) {
  std::vector<std::string> ids;
  for (const auto& c : list) ids.push_back(c->GetId());
  return ids;
}

/// A project directory with a `connections` folder, and the registry over it
/// built as the entry point builds it.
class ConnectionRegistry : public ::testing::Test {
 protected:
  // Builds the chain from the inside out, because each layer takes the one before it: files_, then
  // reader_, then cached_. Tests may write files afterwards, since the directory is not listed
  // until a lookup asks for it.
  void SetUp() override {
    std::random_device rd;
    // The process id and a random number keep test processes that run at the same time out of each
    // other's directory.
    root_ = fs::temp_directory_path() / ("quillmar-conn-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(root_ / "connections");
    files_ = std::make_shared<dir::directoryFileReader>(dir::NewReader(root_.string(), dir::kProjectDirConnections),
                                                        /*nested=*/true);
    // The environment layer wraps the JSON layer, so a variable can replace a value that was
    // decoded from the file.
    reader_ = std::make_shared<connectionReader>(
        std::make_shared<factoryEnv>(std::make_shared<factoryJson>(testing::RegisteredTypes().connections), env_), files_);
    // The cache shares the switch with the fixture, so a SetUseCache call in a test takes effect
    // on a reader that is already built.
    cached_ = std::make_shared<readerCached>(reader_, use_cache_);
  }
  void TearDown() override {
    // With an error_code, remove_all reports failure instead of throwing, so a failed cleanup does
    // not fail the test.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Creates missing parent folders, so a name such as "nested/g.json" works, and replaces a file
  // that already has this name.
  void Write(const std::string& name, const std::string& text) {
    fs::path p = root_ / "connections" / name;
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the next lookup reads it.
    std::ofstream(p, std::ios::binary) << text;
  }

  /// The DNS of the "sql" connection `id`, or the lookup's error text.
  std::string SqlDns(std::string_view id) {
    // Goes through the cached reader, so the answer depends on the switch and on what an earlier
    // call in the same test has loaded.
    auto c = cached_->GetConnection(ctx_, id);
    if (!c.ok()) return c.error().Text();
    auto* sql = dynamic_cast<const mysql::SqlConnectionData*>(c->get());
    return sql ? sql->DNS : "not an sql record";
  }

  fs::path root_;
  Context ctx_ = Context::Background();
  std::shared_ptr<app::EnvReader> env_ = quillmar::testing::NewEnvReader();
  // Starts switched on. The concurrent tests and the restart test rely on that, as they expect
  // caching without turning it on first.
  std::shared_ptr<app::useCacheImpl> use_cache_ = std::make_shared<app::useCacheImpl>();
  std::shared_ptr<dir::directoryFileReader> files_;
  std::shared_ptr<connectionReader> reader_;
  // gtest builds a new fixture for each test, so this cache starts out unloaded every time.
  std::shared_ptr<readerCached> cached_;
};

TEST(ConnectionFactory, MakesTheRecordOfEachTypeAndRefusesOthersExactly) {
  std::shared_ptr<factory> types = testing::RegisteredTypes().connections;
  factory& f = *types;
  const Context ctx = Context::Background();
  // Empty text still makes a record of the right type, just without values from a file.
  auto sql = f.Factory(ctx, "sql", "");
  auto rest = f.Factory(ctx, "rest", "");
  auto rabbit = f.Factory(ctx, "rabbit", "");
  ASSERT_TRUE(sql.ok() && rest.ok() && rabbit.ok());
  EXPECT_NE(dynamic_cast<mysql::SqlConnectionData*>(sql->get()), nullptr);
  EXPECT_NE(dynamic_cast<rest::ConnectionRestConfig*>(rest->get()), nullptr);
  EXPECT_NE(dynamic_cast<rabbit::ConnectionData*>(rabbit->get()), nullptr);

  // Near misses of the real names: other case, a driver name, nothing at all, and a leading space.
  // The type is compared as written, without trimming or folding.
  for (const char* type : {"SQL", "Rest", "mysql", "", " sql"}) {
    auto made = f.Factory(ctx, type, "{}");
    ASSERT_FALSE(made.ok()) << type;
    EXPECT_EQ(made.error().Text(), std::string("connection factory invalid type ") + type);
  }
}

// Identifiers are not unique across files. The list keeps both records, while a lookup returns the
// one listed first, here the sql record because a.json comes before b.json.
TEST_F(ConnectionRegistry, FirstListedIdentifierWinsAcrossTypes) {
  Write("a.json", R"({"type": "sql", "id": "db", "uri": "first"})");
  Write("b.json", R"({"type": "rest", "id": "db", "host": "https://second"})");
  // The same record must win with the cache off and on, otherwise flipping the switch would change
  // which connection a caller gets.
  for (bool cache : {false, true}) {
    use_cache_->SetUseCache(cache);
    auto all = cached_->GetConnections(ctx_);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(Ids(*all), (std::vector<std::string>{"db", "db"}));
    auto found = cached_->GetConnection(ctx_, "db");
    ASSERT_TRUE(found.ok()) << cache;
    EXPECT_EQ((*found)->GetType(), "sql") << cache;
    EXPECT_EQ(SqlDns("db"), "first");
  }
}

// Nine files give three records and six log lines. A bad file costs its own record but neither
// fails the listing nor stops the files after it.
TEST_F(ConnectionRegistry, BadFilesAreLoggedInFileOrderAndNeverHideGoodOnes) {
  Write("README.md", "# Connections\nOne file per connection.\n");
  Write("a.json", R"({"type": "sql", "id": "a", "uri": "dsn-a"})");
  Write("b.json", R"({"type": "SQL", "id": "b"})");
  Write("c.json", R"({"id": "c"})");
  Write("d.json", R"([{"type": "sql", "id": "d"}])");
  Write("e.json", R"({"type": "rest", "id": "e", "maxIdleConnections": "many"})");
  Write("f.json", R"({"type": "sql", "id": "f"} {"type": "sql", "id": "f2"})");
  // Keys match in any case, unlike the type value: "Type" and "ID" are accepted here, while the
  // value "SQL" in b.json is refused.
  Write("nested/g.json", R"({"Type": "rabbit", "ID": "g", "uri": "amqp://localhost"})");
  Write("z.json", R"({"type": "rest", "id": "z"})");

  LogCapture log;
  // Without the cache each call below lists the directory afresh, which the final line count
  // depends on.
  use_cache_->SetUseCache(false);
  auto all = cached_->GetConnections(ctx_);
  ASSERT_TRUE(all.ok()) << all.error().Text();
  EXPECT_EQ(Ids(*all), (std::vector<std::string>{"a", "g", "z"}));

  auto lines = log.Lines();
  // One line each for README.md, b, c, d, e and f. The capital R sorts before the lower-case
  // names, so README.md is reported first.
  ASSERT_EQ(lines.size(), 6u);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  for (const auto& line : lines) EXPECT_EQ(line.rfind("connection factory error: ", 0), 0u) << line;
  EXPECT_NE(lines[0].find("invalid JSON"), std::string::npos) << lines[0];  // README.md
  EXPECT_EQ(lines[1], "connection factory error: connection factory invalid type SQL");
  // c.json has no type, which is handled as an empty one, so the message ends in a space.
  EXPECT_EQ(lines[2], "connection factory error: connection factory invalid type ");
  EXPECT_NE(lines[3].find("array"), std::string::npos) << lines[3];
  EXPECT_NE(lines[4].find("ConnectionRestConfig.maxIdleConnections"), std::string::npos) << lines[4];
  // The envelope reads only the first value, but the record needs exactly one.
  EXPECT_NE(lines[5].find("invalid JSON"), std::string::npos) << lines[5];

  // Lookups list (and log) the directory again.
  EXPECT_EQ(SqlDns("a"), "dsn-a");
  EXPECT_EQ(SqlDns("b"), "connection `b` was not found");
  // Three listings of six lines each: GetConnections, then the lookups of "a" and "b". Even the
  // lookup that succeeds on the first record goes through the whole directory, so 3 * 6 = 18.
  EXPECT_EQ(log.Lines().size(), 18u);
}

// Identifiers are case-sensitive: "A" does not find "a", and the error text is the same from both
// paths.
TEST_F(ConnectionRegistry, UnknownIdentifierIsNotFoundWithOrWithoutCache) {
  Write("a.json", R"({"type": "sql", "id": "a"})");
  for (bool cache : {false, true}) {
    use_cache_->SetUseCache(cache);
    auto found = cached_->GetConnection(ctx_, "A");
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().Text(), "connection `A` was not found");
  }
}

// A factory can succeed and still hand back a null pointer. The reader must log that and skip the
// file, so that callers do not get a null entry in the list.
TEST_F(ConnectionRegistry, FactoryWithoutRecordIsLoggedAsNilInstance) {
  struct nothingFactory : interfaces::ConnectionFactoryInterface {
    Result<std::shared_ptr<interfaces::ConnectionInterface>> Factory(const Context&, std::string_view,
                                                                     std::string_view) const override {
      // Converts to a successful Result that holds a null pointer, which is different from
      // returning an error.
      return std::shared_ptr<interfaces::ConnectionInterface>();
    }
  };
  Write("a.json", R"({"type": "sql", "id": "a"})");
  // Uses the plain reader over the fixture's files, so one listing of one file gives exactly one
  // log line.
  connectionReader reader(std::make_shared<factoryEnv>(std::make_shared<nothingFactory>(), env_), files_);
  LogCapture log;
  auto all = reader.GetConnections(ctx_);
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE(all->empty());
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"connection factory error: nil connInstance"});
}

// With the cache off, each caller gets the listing error. With it on, the first caller gets the
// error and an empty list is kept for those who follow.
TEST_F(ConnectionRegistry, ListingErrorReachesOnlyTheFirstCachedCaller) {
  Write("a.json", R"({"type": "sql", "id": "a"})");
  // A link to itself cannot be resolved, so the listing fails.
  fs::create_symlink("loop.json", root_ / "connections" / "loop.json");

  // These two failures must not use up the cache's first load: the first call after switching on
  // still has to receive the error.
  use_cache_->SetUseCache(false);
  EXPECT_FALSE(cached_->GetConnections(ctx_).ok());
  EXPECT_FALSE(cached_->GetConnection(ctx_, "a").ok());

  use_cache_->SetUseCache(true);
  auto first = cached_->GetConnections(ctx_);
  ASSERT_FALSE(first.ok());
  EXPECT_NE(first.error().Text().find("loop.json"), std::string::npos) << first.error().Text();

  // From here the directory could be listed again and would yield "a". An empty result therefore
  // shows that the outcome of the failed load was kept.
  fs::remove(root_ / "connections" / "loop.json");
  auto later = cached_->GetConnections(ctx_);
  ASSERT_TRUE(later.ok());
  EXPECT_TRUE(later->empty());
  auto found = cached_->GetConnection(ctx_, "a");
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().Text(), "connection `a` was not found");
}

// One connection whose address can come from its file or from a variable. The variable's name is
// the id in upper case with dashes as underscores, plus a suffix for the type: "main-db" of type
// sql gives MAIN_DB_DNS, although the JSON field is "uri".
struct OverrideCase {
  const char* type;
  const char* id;
  const char* field;
  const char* variable;
};

// With the switch off each lookup decodes anew, so a changed variable shows at once.
TEST_F(ConnectionRegistry, EnvironmentOverrideIsReadAgainWhenCacheIsOff) {
  const OverrideCase cases[] = {
      {"sql", "main-db", "uri", "MAIN_DB_DNS"},
      {"rest", "http-connection-config", "host", "HTTP_CONNECTION_CONFIG_HOST"},
      {"rabbit", "sample-rabbit-connection", "uri", "SAMPLE_RABBIT_CONNECTION_URI"},
  };
  // Reads the address from whichever record type it gets. An unexpected type gives "?", which
  // matches none of the expected values.
  auto field_of = [](const ConnectionPtr& c) -> std::string {
    if (auto* s = dynamic_cast<const mysql::SqlConnectionData*>(c.get())) return s->DNS;
    if (auto* r = dynamic_cast<const rest::ConnectionRestConfig*>(c.get())) return r->Host;
    if (auto* q = dynamic_cast<const rabbit::ConnectionData*>(c.get())) return q->Uri;
    return "?";
  };
  use_cache_->SetUseCache(false);
  for (const auto& c : cases) {
    Write(std::string(c.id) + ".json",
          std::string(R"({"type": ")") + c.type + R"(", "id": ")" + c.id + R"(", ")" + c.field + R"(": "file"})");
    // Clears a value the surrounding environment may already hold, so the first check sees the
    // file's value. The old state returns at the end of each pass.
    ScopedEnv var(c.variable, nullptr);
    auto get = [&] {
      auto found = cached_->GetConnection(ctx_, c.id);
      return found.ok() ? field_of(*found) : found.error().Text();
    };
    EXPECT_EQ(get(), "file") << c.type;
    var.Set("from-env-1");
    EXPECT_EQ(get(), "from-env-1") << c.type;
    var.Set("from-env-2");
    EXPECT_EQ(get(), "from-env-2") << c.type;
    // A variable set to the empty string counts as not set, so the file's value comes back instead
    // of being blanked.
    var.Set("");
    EXPECT_EQ(get(), "file") << c.type;
  }
}

TEST_F(ConnectionRegistry, CacheOnKeepsTheFirstListUntilRestartAndSwitchIsAskedEachCall) {
  Write("main.json", R"({"type": "sql", "id": "main-db", "uri": "file"})");
  // Must be set before the first lookup, because that lookup loads the cache and fixes the value.
  ScopedEnv var("MAIN_DB_DNS", "env-at-start");
  EXPECT_EQ(SqlDns("main-db"), "env-at-start");

  // Changes the file set and the variable after the load. The cached answers below must show none
  // of it.
  fs::remove(root_ / "connections" / "main.json");
  Write("new.json", R"({"type": "sql", "id": "new-db"})");
  var.Set("env-later");
  EXPECT_EQ(SqlDns("main-db"), "env-at-start");
  EXPECT_EQ(SqlDns("new-db"), "connection `new-db` was not found");

  use_cache_->SetUseCache(false);
  EXPECT_EQ(SqlDns("main-db"), "connection `main-db` was not found");
  // new.json has no "uri", so a record that is found gives an empty address, not the not-found
  // text.
  EXPECT_EQ(SqlDns("new-db"), "");

  use_cache_->SetUseCache(true);
  // Switching off bypassed the loaded list without dropping it, so switching on again brings back
  // the old record although its file is gone.
  EXPECT_EQ(SqlDns("main-db"), "env-at-start");
}

/// Counts loads and holds each one open for a while, so concurrent callers
/// really overlap with it.
class slowCountingList : public interfaces::ConnectionListInterface {
 public:
  // A default Error means no failure, and calls then go on to the parent. With an error given,
  // each listing fails after the delay.
  explicit slowCountingList(std::shared_ptr<const interfaces::ConnectionListInterface> parent, Error fail = {})
      : parent_(std::move(parent)), fail_(std::move(fail)) {}
  Result<std::vector<ConnectionPtr>> GetConnections(const Context& ctx) const override {
    // Counted before the delay, so a second load that starts while the first is still open shows
    // up too.
    ++loads;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (fail_) return fail_;
    return parent_->GetConnections(ctx);
  }
  // Passed on uncounted, so loads stands for listings alone.
  Result<ConnectionPtr> GetConnection(const Context& ctx, std::string_view id) const override {
    return parent_->GetConnection(ctx, id);
  }
  // Mutable because the interface's methods are const, atomic because several threads may add to
  // it.
  mutable std::atomic<int> loads{0};

 private:
  std::shared_ptr<const interfaces::ConnectionListInterface> parent_;
  Error fail_;
};

TEST_F(ConnectionRegistry, ConcurrentFirstCallsLoadOnceAndAllSeeTheList) {
  Write("a.json", R"({"type": "sql", "id": "a", "uri": "dsn-a"})");
  auto counting = std::make_shared<slowCountingList>(reader_);
  readerCached cached(counting, use_cache_);

  constexpr int kThreads = 16;
  // Holds the threads until all 16 have started, so their first calls arrive together while
  // nothing is loaded yet.
  std::barrier start(kThreads);
  std::atomic<int> found{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Odd threads look up one record and even threads take the list, eight of each, because both
      // ways in must share the single load.
      bool ok = i % 2 ? cached.GetConnection(ctx_, "a").ok() : cached.GetConnections(ctx_)->size() == 1;
      if (ok) ++found;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counting->loads.load(), 1);
  EXPECT_EQ(found.load(), kThreads);
}

// Eight callers meet one failing load: the thread that runs it gets the error, and the other seven
// get an empty list with no error. The load is not tried again for them.
TEST_F(ConnectionRegistry, ConcurrentFailedLoadErrorGoesToTheLoaderAlone) {
  auto failing = std::make_shared<slowCountingList>(reader_, errors::New("listing failed"));
  readerCached cached(failing, use_cache_);

  constexpr int kThreads = 8;
  std::barrier start(kThreads);
  std::atomic<int> errors_seen{0};
  std::atomic<int> empty_lists{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      auto all = cached.GetConnections(ctx_);
      if (!all.ok()) {
        EXPECT_EQ(all.error().Text(), "listing failed");
        ++errors_seen;
      } else if (all->empty()) {
        ++empty_lists;
      }
    });
  }
  for (auto& t : threads) t.join();
  // A second load would return the error to a second thread as well, so this count and the two
  // below belong together.
  EXPECT_EQ(failing->loads.load(), 1);
  EXPECT_EQ(errors_seen.load(), 1);
  EXPECT_EQ(empty_lists.load(), kThreads - 1);
}

}  // namespace
}  // namespace quillmar::connection
