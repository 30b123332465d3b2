/*
 * Checks query lookup over real files in a temporary directory, then the cache, reader, error and
 * factory on their own with in-memory doubles. In the fixture a lookup enters the cache, which
 * asks the validator, which asks the external-content reader, which asks the JSON file reader;
 * records and errors travel back the same way. The cache switch is shared: the fixture holds the
 * same object it gave the cache, so a test can flip it between lookups. Files must be written
 * before the first lookup that should see them, because with the switch on a loaded list is kept.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "app/use_cache.h"
#include "common/json.h"
#include "dir/file_reader.h"
#include "dir/standard_reader.h"
#include "mysql/query_definitions.h"
#include "query/query_factory.h"
#include "query/query_factory_json.h"
#include "support/registered_types.h"
#include "query/query_reader.h"
#include "query/query_reader_cached.h"
#include "query/query_reader_external_content.h"
#include "query/query_validator.h"
#include "rest/query_definition.h"
#include "unit/app/debug_log_capture.h"
#include "utils/validation_errors.h"
#include "utils/validator.h"

namespace quillmar::query {
namespace {

namespace fs = std::filesystem;
using interfaces::QueryPtr;
using interfaces::WithError;

/// A project directory on disk with the registry built over it the way the
/// process wires it: reader, external content, validator, cache.
class QueryRegistry : public ::testing::Test {
 protected:
  // Process id plus a random number keep test processes that run side by side out of each other's
  // directory.
  void SetUp() override {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("quillmar-query-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(root_ / "queries");
    // Both readers start from the same root. This one lists the query files; the one below opens
    // external files, so a path such as `sql/orders.sql` counts from the project root, not from
    // `queries`.
    auto queries_dir =
        std::make_shared<dir::directoryFileReader>(dir::NewReader(root_.string(), dir::kProjectDirQueries), true);
    auto root_dir =
        std::make_shared<dir::directoryFileReader>(dir::NewReader(root_.string(), dir::kProjectDirRoot), false);
    auto factory = std::make_shared<queryFactoryJson>(testing::RegisteredTypes().queries);
    auto reader = std::make_shared<queryReader>(factory, queries_dir);
    auto external = std::make_shared<queryReaderExternalContent>(root_dir, reader);
    // Validation wraps the external-content step, so it sees the SQL text that was read and not
    // the path object.
    validator_ = std::make_shared<QueryValidator>(external, std::make_shared<utils::Validator>());
    registry_ = std::make_shared<QueryReaderCached>(validator_, use_cache_);
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a failed cleanup cannot turn into a test
    // failure.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Creates missing parent directories and replaces an existing file. The stream is a temporary
  // that closes at the end of its statement, so the data can be read by the next lookup.
  void Write(const fs::path& rel, const std::string& data) {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
  }

  Result<QueryPtr> Get(std::string_view id) { return registry_->GetQuery(ctx_, id); }

  fs::path root_;
  Context ctx_ = Context::Background();
  // The switch starts on; tests that need files read at each call turn it off first.
  std::shared_ptr<app::useCacheImpl> use_cache_ = std::make_shared<app::useCacheImpl>();
  std::shared_ptr<QueryValidator> validator_;
  std::shared_ptr<QueryReaderCached> registry_;
};

// The query is an object with a `path` instead of a string, which makes the text come from that
// file.
constexpr const char* kOrdersFromFile =
    R"J({"type": "sql-select", "id": "orders", "connection": "db", "query": {"path": "sql/orders.sql"}})J";
constexpr const char* kCustomers =
    R"J({"type": "sql-select", "id": "customers", "connection": "db", "query": "SELECT 1"})J";

TEST_F(QueryRegistry, ExternalSqlFileBelowTheProjectDirectoryBecomesTheQueryText) {
  Write("sql/orders.sql", "SELECT * FROM orders WHERE id = :id");
  Write("queries/orders.json", kOrdersFromFile);
  for (bool cache : {false, true}) {
    use_cache_->SetUseCache(cache);
    auto q = Get("orders");
    ASSERT_TRUE(q.ok()) << q.error().Text();
    // The pointer form of the cast gives null for another record type, so the assertion below can
    // report it; the reference form used in later tests would throw.
    auto* select = dynamic_cast<const mysql::QueryMysqlSelect*>(q->get());
    ASSERT_NE(select, nullptr);
    EXPECT_EQ(select->GetQuery(), "SELECT * FROM orders WHERE id = :id");
  }
}

// External texts are filled in for the whole list before an identifier is searched, so one missing
// file also fails queries that do not use it.
TEST_F(QueryRegistry, MissingExternalFileFailsEveryLookupUntilItAppears) {
  Write("queries/orders.json", kOrdersFromFile);
  Write("queries/customers.json", kCustomers);
  for (bool cache : {false, true}) {
    use_cache_->SetUseCache(cache);
    // The second attempt shows that a failed load is not remembered as an empty list, which would
    // change the error to "not found".
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto q = Get("customers");  // unrelated to the missing file
      ASSERT_FALSE(q.ok());
      EXPECT_TRUE(
          q.error().Text().starts_with("system was unable to open file `sql/orders.sql` for query `orders` error: "))
          << q.error().Text();
      EXPECT_NE(errors::As<dir::FileMapError>(q.error()), nullptr) << "the read error stays reachable";
      auto all = registry_->GetQueries(ctx_);
      EXPECT_TRUE(all.err);
      EXPECT_TRUE(all.value.empty());
    }
  }
  // With the switch on nothing was kept, so the file is read once it exists.
  Write("sql/orders.sql", "SELECT 2");
  // The loop above ended with the switch on, so this lookup takes the cached path.
  auto q = Get("orders");
  ASSERT_TRUE(q.ok()) << q.error().Text();
  EXPECT_EQ(dynamic_cast<const mysql::QueryMysqlSelect&>(**q).GetQuery(), "SELECT 2");
}

// A file that cannot be decoded costs only its own query, unlike a missing external file, which
// fails the whole list.
TEST_F(QueryRegistry, FilesThatCannotBeDecodedAreLoggedAndSkipped) {
  Write("queries/bad.json", R"J({"type": "sql-selectt", "id": "bad"})J");
  Write("queries/broken.json", "{\"type\": \"sql-select\", ");
  Write("queries/kind.json", R"J({"type": "sql-select", "id": "kind", "connection": 5})J");
  // An absent type is treated as an empty one, so the expected message ends in a space with
  // nothing after it.
  Write("queries/notype.json", R"J({"id": "notype"})J");
  Write("queries/trailing.json", R"J({"type": "sql-select", "id": "trailing"} {})J");
  Write("queries/customers.json", kCustomers);
  // With the switch off each lookup lists the files again and logs the same errors again.
  use_cache_->SetUseCache(false);
  testing::LogCapture log;

  auto q = Get("customers");
  ASSERT_TRUE(q.ok()) << q.error().Text();
  // This second lookup adds another round of log lines, which is why only the start of the log is
  // compared below.
  EXPECT_FALSE(Get("bad").ok());

  // Both texts are taken from the parser itself, so the comparison does not depend on its exact
  // wording.
  std::string broken_error = json::ParseFirst("{\"type\": \"sql-select\", ").error().Text();
  std::string trailing_error = json::Parse(R"J({"type": "sql-select", "id": "trailing"} {})J").error().Text();
  // Files in listing order; the non-JSON file is reported without its name.
  std::vector<std::string> expected = {
      "query factory error: error parsing file bad.json message: query factory invalid type sql-selectt",
      "query factory error: " + broken_error,
      "query factory error: error parsing file kind.json message: json: cannot unmarshal number into field "
      "QueryMysqlSelect.connection of type string",
      "query factory error: error parsing file notype.json message: query factory invalid type ",
      "query factory error: error parsing file trailing.json message: " + trailing_error,
  };
  auto lines = log.Lines();
  // This has to stop the test when lines are missing, since the iterator range below would
  // otherwise run past the end of `lines`.
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);
  // Index 1 belongs to `broken.json`, the second name in listing order after `bad.json`.
  EXPECT_EQ(lines[1].find("broken.json"), std::string::npos);
}

// An absent field and an explicit null both leave the query public; only the value false closes
// it.
TEST_F(QueryRegistry, PublicUnlessTheFileSaysFalse) {
  Write("queries/a.json", R"J({"type": "sql-exec", "id": "open", "query": "DO 1"})J");
  Write("queries/b.json", R"J({"type": "sql-exec", "id": "closed", "query": "DO 1", "public": false})J");
  Write("queries/c.json", R"J({"type": "javascript", "id": "script", "file": "a.js", "public": null})J");
  EXPECT_TRUE((*Get("open"))->IsPublic());
  EXPECT_FALSE((*Get("closed"))->IsPublic());
  EXPECT_TRUE((*Get("script"))->IsPublic());
}

constexpr const char* kInvalidOrders =
    R"J({"type": "sql-update", "id": "orders", "table": "t", "params": [{"name": "a"}, {"column": "b"}]})J";
// The path in the message starts with the query identifier and counts parameters from zero: `[1]`
// is the second entry, which has a column but no name.
constexpr const char* kInvalidOrdersText = "orders.params.[1].name[required] ERROR Failed on the 'required' tag";

// With the switch on the whole list is validated while it loads. The error goes to the lookup that
// caused the load, here for the valid `customers`, but the list is kept all the same, so later
// lookups succeed even for the invalid `orders`.
TEST_F(QueryRegistry, WithTheSwitchOnAnInvalidQueryFailsTheLoadingLookupOnly) {
  Write("queries/customers.json", kCustomers);
  Write("queries/orders.json", kInvalidOrders);
  auto first = Get("customers");
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().Text(), kInvalidOrdersText);
  EXPECT_NE(errors::As<utils::ValidationError>(first.error()), nullptr);
  // Asking for `orders` twice shows that the validation error does not come back on a repeated
  // lookup.
  for (const char* id : {"customers", "orders", "orders"}) {
    auto q = Get(id);
    ASSERT_TRUE(q.ok()) << id << ": " << q.error().Text();
    EXPECT_EQ((*q)->GetId(), id);
  }
  auto all = registry_->GetQueries(ctx_);
  EXPECT_FALSE(all.err);
  EXPECT_EQ(all.value.size(), 2u);
}

// With the switch off a single lookup reports only the errors of the query it asked for, and does
// so on each attempt because nothing is kept. Listing everything still reports the invalid query.
TEST_F(QueryRegistry, WithTheSwitchOffOnlyTheInvalidQueryFails) {
  use_cache_->SetUseCache(false);
  Write("queries/customers.json", kCustomers);
  Write("queries/orders.json", kInvalidOrders);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_TRUE(Get("customers").ok());
    auto q = Get("orders");
    ASSERT_FALSE(q.ok());
    EXPECT_EQ(q.error().Text(), kInvalidOrdersText);
  }
  auto all = registry_->GetQueries(ctx_);
  EXPECT_EQ(all.value.size(), 2u) << "the whole list comes back beside the error";
  ASSERT_TRUE(all.err);
  EXPECT_EQ(all.err.Text(), kInvalidOrdersText);
}

// Reading with the switch off neither replaces nor drops the kept list. The text goes from "SELECT
// 1" (kept) to "SELECT 2" (read from disk) and back to "SELECT 1" once the switch is on again.
TEST_F(QueryRegistry, TheSwitchDecidesAtEachCallWhetherFilesAreReadAgain) {
  Write("queries/customers.json", kCustomers);
  ASSERT_TRUE(Get("customers").ok());  // kept
  Write("queries/customers.json", R"J({"type": "sql-select", "id": "customers", "query": "SELECT 2"})J");
  // Does a new lookup at each call, so the switch position at that moment decides the result.
  auto text = [&] { return dynamic_cast<const mysql::QueryMysqlSelect&>(**Get("customers")).GetQuery(); };
  EXPECT_EQ(text(), "SELECT 1");
  use_cache_->SetUseCache(false);
  EXPECT_EQ(text(), "SELECT 2");
  use_cache_->SetUseCache(true);
  EXPECT_EQ(text(), "SELECT 1");
}

// When two files carry the same identifier the first in listing order wins, so `a.json` hides
// `b.json`. Files in subdirectories take part too, and a file name such as `a` is no identifier.
TEST_F(QueryRegistry, LookupByIdentifierNotFileName) {
  Write("queries/a.json", R"J({"type": "sql-select", "id": "twin", "query": "SELECT 'first'"})J");
  Write("queries/b.json", R"J({"type": "sql-select", "id": "twin", "query": "SELECT 'second'"})J");
  Write("queries/sub/c.json", R"J({"type": "sql-select", "id": "nested", "query": "SELECT 3"})J");
  for (bool cache : {false, true}) {
    use_cache_->SetUseCache(cache);
    auto twin = Get("twin");
    ASSERT_TRUE(twin.ok());
    EXPECT_EQ(dynamic_cast<const mysql::QueryMysqlSelect&>(**twin).GetQuery(), "SELECT 'first'");
    EXPECT_TRUE(Get("nested").ok());
    auto missing = Get("a");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().Text(), "query `a` was not found");
  }
}

TEST_F(QueryRegistry, RestAndRestProxyShareOneRecordType) {
  Write("queries/rest.json", R"J({"type": "rest", "id": "r", "connection": "api", "method": "GET", "path": "/x"})J");
  Write("queries/proxy.json",
        R"J({"type": "rest-proxy", "id": "p", "connection": "api", "method": "GET", "path": "/x"})J");
  // The result of `Get` is destroyed at the end of this statement. The raw pointer stays valid
  // because the kept list still owns the record, so this test relies on the switch being on.
  auto* r = dynamic_cast<const rest::RestClientRequestDefinition*>(Get("r")->get());
  auto* p = dynamic_cast<const rest::RestClientRequestDefinition*>(Get("p")->get());
  ASSERT_NE(r, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(r->IsProxy());
  EXPECT_TRUE(p->IsProxy());
  EXPECT_EQ(r->GetType(), "rest");
  EXPECT_EQ(p->GetType(), "rest-proxy");
  EXPECT_EQ(r->GetPath(), p->GetPath());
}

// Covers the field of each SQL type that may point to a file: `queryCount`, `whereCondition`,
// `selectAfterInsert` and `query`.
TEST_F(QueryRegistry, SqlTextsInFilesAreLoadedBeforeValidation) {
  Write("sql/count.sql", "SELECT COUNT(*) FROM orders");
  Write("sql/where.sql", "id = :id");
  Write("sql/after.sql", "SELECT * FROM orders WHERE id = :lastInsertId");
  // Inline and external texts can be mixed in one record; here only the count query comes from a
  // file.
  Write("queries/page.json", R"J({"type": "sql-select-paginated", "id": "page", "query": "SELECT 1",
      "queryCount": {"path": "sql/count.sql"}, "params": [{"name": "page"}]})J");
  Write("queries/upd.json", R"J({"type": "sql-update", "id": "upd", "table": "t",
      "whereCondition": {"path": "sql/where.sql"}})J");
  Write("queries/del.json", R"J({"type": "sql-delete", "id": "del", "table": "t",
      "whereCondition": {"path": "sql/where.sql"}})J");
  Write("queries/ins.json", R"J({"type": "sql-insert", "id": "ins", "table": "t",
      "selectAfterInsert": {"path": "sql/after.sql"}})J");
  // The key is written `Path` here, so the lookup of the key must not depend on case.
  Write("queries/exec.json", R"J({"type": "sql-exec", "id": "exec", "query": {"Path": "sql/where.sql"}})J");
  // With the switch off a lookup validates its own query each time; with it on, only the lookup
  // that loads the list would show a validation error.
  use_cache_->SetUseCache(false);

  auto page = Get("page");
  ASSERT_TRUE(page.ok()) << page.error().Text();
  EXPECT_EQ(dynamic_cast<const mysql::QueryMysqlSelectPaginated&>(**page).GetCountQuery(),
            "SELECT COUNT(*) FROM orders");
  EXPECT_EQ(dynamic_cast<const mysql::QueryMysqlUpdate&>(**Get("upd")).GetWhereQuery(), "id = :id");
  auto del = Get("del");
  ASSERT_TRUE(del.ok()) << del.error().Text();
  EXPECT_EQ(dynamic_cast<const mysql::QueryMysqlDelete&>(**del).GetWhereCondition(), "id = :id");
  EXPECT_EQ(dynamic_cast<const mysql::QueryMysqlInsert&>(**Get("ins")).GetSelectAfterInsertQuery(),
            "SELECT * FROM orders WHERE id = :lastInsertId");
  EXPECT_EQ(dynamic_cast<const mysql::QuerySqlExec&>(**Get("exec")).GetSqlQuery(), "id = :id");
}

// A path that climbs out with `..` ends in the same kind of error as a file that cannot be opened,
// naming both the path as written and the query.
TEST_F(QueryRegistry, ExternalPathsCannotLeaveTheProjectDirectory) {
  Write("queries/escape.json", R"J({"type": "sql-select", "id": "escape", "query": {"path": "../secret.sql"}})J");
  auto q = Get("escape");
  ASSERT_FALSE(q.ok());
  EXPECT_TRUE(q.error().Text().starts_with("system was unable to open file `../secret.sql` for query `escape`"));
}

// --- components on their own ---

/// A list whose loads are counted, optionally slow or failing.
class CountingList final : public interfaces::QueryListInterface {
 public:
  WithError<std::vector<QueryPtr>> GetQueries(const Context&) const override {
    // Counted before the delay, so a load that is still running is already included.
    ++calls;
    // Keeps the load open long enough for other threads to arrive while it runs.
    std::this_thread::sleep_for(delay);
    // Read after the delay, so the flag's value at the end of the load decides its outcome.
    if (fail.load()) return {{}, errors::New("listing failed")};
    auto q = std::make_shared<mysql::QueryMysqlSelect>();
    q->Id = "q";
    return {{q}, {}};
  }
  // Goes through `GetQueries`, so a direct lookup counts as a load as well. The listing error is
  // dropped here and the search runs on an empty list; a caller that must see "listing failed" has
  // to use `GetQueries`.
  Result<QueryPtr> GetQuery(const Context& ctx, std::string_view id) const override {
    return FindQuery(GetQueries(ctx).value, id);
  }

  // Mutable because the counting happens in a const method, and atomic because several threads may
  // call it at once.
  mutable std::atomic<int> calls{0};
  std::atomic<bool> fail{false};
  // Not atomic, so it must be set before threads start to use the list.
  std::chrono::milliseconds delay{0};
};

// Eight threads ask during a load of 100 ms. One of them loads, the others wait for its result,
// and all eight find the query.
TEST(QueryReaderCached, ManyThreadsShareOneLoad) {
  auto list = std::make_shared<CountingList>();
  list->delay = std::chrono::milliseconds(100);
  QueryReaderCached cached(list, std::make_shared<app::useCacheImpl>());
  std::atomic<int> found{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (cached.GetQuery(Context::Background(), "q").ok()) ++found;
    });
  }
  // Joining comes before the counters are compared, and before the locals that the threads hold by
  // reference go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(list->calls.load(), 1);
  EXPECT_EQ(found.load(), 8);
}

TEST(QueryReaderCached, AFailedLoadReachesTheWaitersAndIsRetriedLater) {
  auto list = std::make_shared<CountingList>();
  list->delay = std::chrono::milliseconds(100);
  list->fail = true;
  QueryReaderCached cached(list, std::make_shared<app::useCacheImpl>());
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      auto q = cached.GetQuery(Context::Background(), "q");
      if (!q.ok() && q.error().Text() == "listing failed") ++failed;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 4);
  // The bound is below four rather than exactly one, because a thread that starts after the failed
  // load has ended begins a load of its own.
  EXPECT_LT(list->calls.load(), 4) << "callers that arrive during a load wait for it";

  list->fail = false;
  int before = list->calls.load();
  EXPECT_TRUE(cached.GetQuery(Context::Background(), "q").ok());
  EXPECT_TRUE(cached.GetQuery(Context::Background(), "q").ok());
  // Of the two successful lookups only the first loads; the second is answered from the kept list,
  // hence one more call than before.
  EXPECT_EQ(list->calls.load(), before + 1);
}

/// A directory listing that fails, or holds given files.
class FakeDir final : public interfaces::DirFileListReaderInterface {
 public:
  Result<std::vector<interfaces::DirItem>> GetFiles(const Context&) const override {
    if (err) return err;
    return items;
  }
  // Only the listing is needed by these tests, so a call to this method shows up as an error.
  Result<interfaces::DirItem> GetFile(const Context&, std::string_view) const override {
    return errors::New("not used");
  }
  Error err;
  std::vector<interfaces::DirItem> items;
};

/// A factory that answers without a record.
class NullFactory final : public interfaces::QueryFactoryInterface {
 public:
  // The result is a success that holds a null pointer, which a reader must tell apart from an
  // error.
  Result<std::shared_ptr<interfaces::QueryTypeInterface>> Factory(std::string_view, std::string_view) const override {
    return std::shared_ptr<interfaces::QueryTypeInterface>();
  }
};

TEST(QueryReader, ListingErrorIsReturnedAndNilRecordsAreLogged) {
  auto failing = std::make_shared<FakeDir>();
  failing->err = errors::New("lstat x: denied");
  // The real factory is passed only to complete the reader; the listing fails before there is a
  // file to decode.
  queryReader broken(testing::RegisteredTypes().queries, failing);
  auto listed = broken.GetQueries(Context::Background());
  EXPECT_EQ(listed.err.Text(), "lstat x: denied");
  EXPECT_TRUE(listed.value.empty());

  auto dir = std::make_shared<FakeDir>();
  dir->items.push_back(std::make_shared<dir::ItemSingle>(R"J({"type": "sql-select"})J", "a.json"));
  queryReader nil_reader(std::make_shared<NullFactory>(), dir);
  testing::LogCapture log;
  // A null record is logged with its type and left out, and the listing itself still succeeds.
  auto none = nil_reader.GetQueries(Context::Background());
  EXPECT_FALSE(none.err);
  EXPECT_TRUE(none.value.empty());
  EXPECT_EQ(log.Count("query factory error: nil instance sql-select"), 1u);
}

// The text follows the current file name, so renaming changes it after construction while the
// inner error stays the same.
TEST(QueryError, NamesTheFileAndKeepsTheInnerError) {
  Error inner = errors::New("boom");
  QueryError err("a.json", inner);
  EXPECT_EQ(err.Text(), "error parsing file a.json message: boom");
  err.SetFileName("b.json");
  EXPECT_EQ(err.Text(), "error parsing file b.json message: boom");
  EXPECT_EQ(err.GetBaseError(), inner);
}

TEST(QueryFactory, EveryTypeOfTheTableAndNothingElse) {
  std::shared_ptr<queryFactory> types = testing::RegisteredTypes().queries;
  queryFactory& factory = *types;
  for (const char* type : {"sql-select", "sql-select-paginated", "sql-insert", "sql-update", "sql-delete", "sql-exec",
                           "javascript", "sql-builder", "rest", "rest-proxy", "rabbit-publish"}) {
    // Empty data is enough to get a record, so this checks the type table without decoding
    // anything.
    auto record = factory.Factory(type, "");
    ASSERT_TRUE(record.ok()) << type;
    EXPECT_NE(record->get(), nullptr) << type;
    EXPECT_NE(dynamic_cast<interfaces::PermissionRolesAware*>(record->get()), nullptr) << type;
  }
  // Types must match exactly: an empty name, other case, a trailing space or an underscore for the
  // hyphen is refused, and the message repeats the type unchanged.
  for (const char* type : {"", "SQL-SELECT", "sql-select ", "rest_proxy"}) {
    auto record = factory.Factory(type, "");
    ASSERT_FALSE(record.ok()) << type;
    EXPECT_EQ(record.error().Text(), std::string("query factory invalid type ") + type);
  }
}

}  // namespace
}  // namespace quillmar::query
