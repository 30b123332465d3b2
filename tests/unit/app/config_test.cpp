/*
 * Checks how JSON configuration is split into project data and the `quillmar` section, and how
 * environment variables then override the project data. The `ConfigFetcherTest` cases write a real
 * file into a temporary directory and read it through the directory reader, while the section
 * tests decode JSON directly. `ConfigEnvTest` puts the override loader on top of a fixed, already
 * decoded result, so no file is involved there. Environment variables belong to the whole process,
 * so that fixture removes the ones it set after each test.
 */
#include "app/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/config_env.h"
#include "app/debugger.h"
#include "app/env_reader.h"
#include "common/json.h"
#include "dir/file_reader.h"
#include "dir/standard_reader.h"
#include "unit/app/debug_log_capture.h"

namespace quillmar::app {
namespace {

namespace fs = std::filesystem;

/// A project directory of its own, with an optional config.json.
class ConfigFetcherTest : public ::testing::Test {
 protected:
  // The process id and a random number keep test processes that run side by side out of each
  // other's directory. It must exist before `Load`, since opening an output stream does not create
  // directories.
  void SetUp() override {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("quillmar-config-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(root_);
  }
  // The `error_code` overload keeps a failed removal from throwing out of the teardown.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // A null pointer writes no file, whereas an empty string writes an empty one, and the two have
  // different outcomes. The temporary stream closes at the end of its statement, so the text is on
  // disk before the reader runs. Opening it truncates, so a later `Load` in the same test replaces
  // the file.
  Result<interfaces::ConfigPtr> Load(const char* config_json) {
    if (config_json) std::ofstream(root_ / "config.json", std::ios::binary) << config_json;
    auto reader = std::make_shared<dir::directoryFileReader>(dir::NewReader(root_.string(), dir::kProjectDirRoot), false);
    return ConfigFetcher(reader).GetConfig(ctx_);
  }

  fs::path root_;
  Context ctx_ = Context::Background();
};

// A missing file is a valid configuration. The data is an empty map rather than null, strings are
// empty and the HTTP timeout is 90 seconds.
TEST_F(ConfigFetcherTest, NoConfigFileGivesDefaults) {
  auto cfg = Load(nullptr);
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  EXPECT_TRUE((*cfg)->GetData(ctx_).empty());
  EXPECT_EQ((*cfg)->GetInterfaceData(), Value(Map{}));
  const auto& section = (*cfg)->GetInternalConfig();
  EXPECT_EQ(section.GetAuthQuery(ctx_), "");
  EXPECT_EQ(section.GetAuthJwtAlg(ctx_), "");
  EXPECT_EQ(section.GetAuthJwtCertificatePath(ctx_), "");
  EXPECT_EQ(section.GetHttpTimeoutSeconds(ctx_), 90);
}

// Four top-level keys go in and three come out: `someToken`, `pageSize` and `nested`. The section
// is taken out of the data and reached only through `GetInternalConfig`.
TEST_F(ConfigFetcherTest, SplitsProjectDataFromTheSection) {
  auto cfg = Load(R"({"someToken":"abc","pageSize":20,"nested":{"a":[1,null]},
    "quillmar":{"auth":{"query":"auth","jwt":{"alg":"RS256","certificatePath":"cert.pem"}},"http":{"timeoutSeconds":5}}})");
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  const Map& data = (*cfg)->GetData(ctx_);
  EXPECT_FALSE(data.Contains("quillmar"));
  EXPECT_EQ(data.size(), 3u);
  EXPECT_EQ(*data.Find("someToken"), Value("abc"));
  ASSERT_TRUE(data.Find("pageSize")->IsInt());  // integers stay exact
  EXPECT_EQ(data.Find("pageSize")->AsInt(), 20);
  // The interface data equals the map without the section, so the section does not show up there
  // either.
  EXPECT_EQ((*cfg)->GetInterfaceData(), Value(data));

  const auto& section = (*cfg)->GetInternalConfig();
  EXPECT_EQ(section.GetAuthQuery(ctx_), "auth");
  EXPECT_EQ(section.GetAuthJwtAlg(ctx_), "RS256");
  EXPECT_EQ(section.GetAuthJwtCertificatePath(ctx_), "cert.pem");
  EXPECT_EQ(section.GetHttpTimeoutSeconds(ctx_), 5);
}

// Decodes the content of the section itself, without the surrounding `quillmar` key. A null
// subsection counts as a missing one, and unknown keys are ignored.
TEST(ConfigQuillmar, SectionDecodingIsLenientAndTimeoutDefaultsWhenNotPositive) {
  struct Case {
    const char* name;
    const char* json;
    std::string query;
    int64_t timeout;
  };
  // Keys match in any letter case, but an exact match wins: with `QUERY` and `query` both present,
  // the result is `exact` although the folded key comes first. Timeouts of 0 and -3 both turn into
  // 90, while 5 is kept.
  const Case cases[] = {
      {"empty", "{}", "", 90},
      {"null_section", R"({"auth":null,"http":null})", "", 90},
      {"zero", R"({"http":{"timeoutSeconds":0}})", "", 90},
      {"negative", R"({"http":{"timeoutSeconds":-3}})", "", 90},
      {"five", R"({"http":{"timeoutSeconds":5}})", "", 5},
      {"any_case", R"({"AUTH":{"Query":"who"},"Http":{"TIMEOUTSECONDS":7}})", "who", 7},
      {"exact_wins", R"({"auth":{"QUERY":"folded","query":"exact"}})", "exact", 90},
      {"unknown_keys", R"({"auth":{"query":"q","extra":[1]},"other":true})", "q", 90},
  };
  Context ctx = Context::Background();
  for (const auto& c : cases) {
    auto parsed = json::Parse(c.json);
    ASSERT_TRUE(parsed.ok()) << c.name;
    auto section = configQuillmarImpl::Decode(*parsed);
    ASSERT_TRUE(section.ok()) << c.name << ": " << section.error().Text();
    EXPECT_EQ(section->GetAuthQuery(ctx), c.query) << c.name;
    EXPECT_EQ(section->GetHttpTimeoutSeconds(ctx), c.timeout) << c.name;
  }
}

// 32 shifted left by 20 bits is 33554432 bytes. An explicit 0 gives this default too, so it cannot
// be used to forbid bodies; 1048576 is kept as given.
TEST(ConfigQuillmar, MaxBodyBytesDefaultsTo32MiB) {
  Context ctx = Context::Background();
  for (auto [text, want] : {std::pair{"{}", int64_t{32} << 20}, std::pair{R"({"http":{"maxBodyBytes":0}})", int64_t{32} << 20},
                            std::pair{R"({"http":{"maxBodyBytes":1048576}})", int64_t{1048576}}}) {
    auto section = configQuillmarImpl::Decode(*json::Parse(text));
    ASSERT_TRUE(section.ok()) << text;
    EXPECT_EQ(section->GetHttpMaxBodyBytes(ctx), want) << text;
  }
}

// Finding the section ignores letter case, removing it does not. A section spelled `Quillmar`
// therefore takes effect and also stays visible in the project data.
TEST_F(ConfigFetcherTest, SectionUnderAnyCaseIsReadButOnlyExactKeyIsRemoved) {
  auto cfg = Load(R"({"Quillmar":{"auth":{"query":"q"}},"x":1})");
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  EXPECT_EQ((*cfg)->GetInternalConfig().GetAuthQuery(ctx_), "q");
  EXPECT_TRUE((*cfg)->GetData(ctx_).Contains("Quillmar"));
}

// Covers other JSON types, truncated text, an empty file and trailing content after a complete
// object. An empty file is an error, unlike a missing one, which gives the defaults.
TEST_F(ConfigFetcherTest, FileThatIsNotAnObjectFails) {
  for (const char* text : {"[]", "\"text\"", "{", "", "{} {}", "null"}) {
    auto cfg = Load(text);
    EXPECT_FALSE(cfg.ok()) << text;
  }
}

// Leniency ends at the types: nothing is coerced, so the string `"90"` and the fraction 1.5 are
// both refused as a timeout. The error keeps its cause, and its text is a fixed prefix followed by
// the text of that cause.
TEST_F(ConfigFetcherTest, SectionOfTheWrongShapeFailsWithWrappedCause) {
  for (const char* text : {R"({"quillmar":5})", R"({"quillmar":{"auth":[]}})", R"({"quillmar":{"auth":{"jwt":"x"}}})",
                           R"({"quillmar":{"http":{"timeoutSeconds":"90"}}})",
                           R"({"quillmar":{"http":{"timeoutSeconds":1.5}}})"}) {
    auto cfg = Load(text);
    ASSERT_FALSE(cfg.ok()) << text;
    Error cause = cfg.error().Unwrap();
    // Stops here if nothing was wrapped, because the next lines read the text of the cause.
    ASSERT_TRUE(cause) << text;
    EXPECT_EQ(cfg.error().Text(), "error when parsing config.quillmar " + cause.Text());
    EXPECT_FALSE(cause.Text().empty());
  }
}

/// A root reader that fails in a way other than an unreadable file.
class FailingReader : public interfaces::DirSingleFileReaderInterface {
 public:
  explicit FailingReader(Error err) : err(std::move(err)) {}
  // Ignores its arguments and returns the stored error, so a test can compare what comes out of
  // the fetcher with what went in.
  Result<interfaces::DirItem> GetFile(const Context&, std::string_view) const override { return err; }
  Error err;
};

// Only a `FileMapError` is read as "there is no config file" and leads to the defaults. Another
// error has to come back as it is; otherwise a disk failure would silently start the program with
// default settings.
TEST(ConfigFetcher, OnlyFileMapErrorMeansAbsent) {
  Context ctx = Context::Background();
  Error other = errors::New("disk on fire");
  auto failed = ConfigFetcher(std::make_shared<FailingReader>(other)).GetConfig(ctx);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error() == other);

  auto absent = ConfigFetcher(std::make_shared<FailingReader>(errors::Make<dir::FileMapError>("gone"))).GetConfig(ctx);
  ASSERT_TRUE(absent.ok());
  EXPECT_TRUE((*absent)->GetData(ctx).empty());
}

/// Hands out one fixed result, standing for the fetcher below the overrides.
class FixedLoader : public interfaces::ConfigLoaderInterface {
 public:
  explicit FixedLoader(Result<interfaces::ConfigPtr> result) : result(std::move(result)) {}
  Result<interfaces::ConfigPtr> GetConfig(const Context&) const override { return result; }
  Result<interfaces::ConfigPtr> result;
};

// Feeds decoded JSON through `configEnvLoader`. Tests set their variables first and call `Load`
// afterwards.
class ConfigEnvTest : public ::testing::Test {
 protected:
  // Removes what the test set, as a leftover variable would override configuration in later tests
  // of the same process.
  void TearDown() override {
    for (const auto& name : set_) ::unsetenv(name.c_str());
  }

  // Records the name for `TearDown`; a direct `setenv` in a test would skip that cleanup.
  void SetEnv(const std::string& name, const char* value) {
    ::setenv(name.c_str(), value, 1);
    set_.push_back(name);
  }

  // Builds a new loader and a new `EnvReader` on each call, but they share `logger_`, so messages
  // from several loads gather in one place. The check is an `EXPECT` because `ASSERT` macros need
  // a function that returns void.
  Result<interfaces::ConfigPtr> Load(const char* config_json) {
    auto base = ConfigFetcher::Decode(config_json);
    EXPECT_TRUE(base.ok()) << base.error().Text();
    configEnvLoader loader(std::make_shared<FixedLoader>(base), std::make_shared<EnvReader>(logger_));
    return loader.GetConfig(ctx_);
  }

  std::shared_ptr<debugLogger> logger_ = std::make_shared<debugLogger>();
  Context ctx_ = Context::Background();
  std::vector<std::string> set_;
};

// The variable name is `CONFIG_` plus the key in upper case with a dash turned into an underscore:
// `db-name` becomes `CONFIG_DB_NAME`. The kind of the existing value decides how the text is
// parsed, so `50` becomes an integer for `pageSize` and `True` becomes a boolean for `flag`.
TEST_F(ConfigEnvTest, OverridesScalarsByKind) {
  SetEnv("CONFIG_PAGESIZE", "50");
  SetEnv("CONFIG_DB_NAME", "other");
  SetEnv("CONFIG_FLAG", "True");
  SetEnv("CONFIG_NESTED", "1");
  SetEnv("CONFIG_ITEMS", "1");
  SetEnv("CONFIG_NOTHING", "1");
  auto cfg = Load(R"({"pageSize":20,"db-name":"main","flag":false,"ratio":0.5,
                      "nested":{"a":1},"items":[1],"nothing":null,"quillmar":{"http":{"timeoutSeconds":5}}})");
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  const Map& data = (*cfg)->GetData(ctx_);
  ASSERT_TRUE(data.Find("pageSize")->IsInt());
  EXPECT_EQ(data.Find("pageSize")->AsInt(), 50);
  EXPECT_EQ(*data.Find("db-name"), Value("other"));
  EXPECT_EQ(*data.Find("flag"), Value(true));
  ASSERT_TRUE(data.Find("ratio")->IsDouble());  // not overridden: stays as decoded
  // The variables for `nested`, `items` and `nothing` are set to `1` and still have no effect: an
  // object, a list and a null are not overridden.
  EXPECT_EQ(*data.Find("nested"), Value(Map{{"a", 1.0}}));
  EXPECT_EQ(*data.Find("items"), Value(List{1.0}));
  EXPECT_TRUE(data.Find("nothing")->IsNull());
  // Both views have to show the overridden values, not just the map.
  EXPECT_EQ((*cfg)->GetInterfaceData(), Value(data));
  EXPECT_EQ((*cfg)->GetInternalConfig().GetHttpTimeoutSeconds(ctx_), 5);
}

// A value that does not parse replaces the configured one with zero or false instead of leaving
// it: `pageSize` goes from 20 to 0 and `debugMode` from true to false.
TEST_F(ConfigEnvTest, UnparsableValuesGiveZeroValuesAndOneMessageEach) {
  testing::LogCapture log;
  SetEnv("CONFIG_PAGESIZE", "abc");
  SetEnv("CONFIG_DEBUGMODE", "yes");
  const char* json = R"({"pageSize":20,"debugMode":true})";
  auto first = Load(json);
  // The second load meets the same bad variables again with the same logger, which is what makes
  // the counts of 1 below meaningful.
  auto second = Load(json);
  ASSERT_TRUE(first.ok() && second.ok());
  for (const auto& cfg : {*first, *second}) {
    const Map& data = cfg->GetData(ctx_);
    ASSERT_TRUE(data.Find("pageSize")->IsInt());
    EXPECT_EQ(data.Find("pageSize")->AsInt(), 0);
    EXPECT_EQ(*data.Find("debugMode"), Value(false));
  }
  EXPECT_TRUE(log.Lines().empty());  // buffered until a command enables output
  logger_->Enable(true);
  EXPECT_EQ(log.Count("system was unable to parse env variable `CONFIG_PAGESIZE` into int"), 1u);
  EXPECT_EQ(log.Count("system was unable to parse env variable `CONFIG_DEBUGMODE` into boolean"), 1u);
}

// An empty variable counts as unset, so `keep` survives and the key gets the same hint as one that
// could be overridden. The object and the list produce no hint.
TEST_F(ConfigEnvTest, EmptyVariableDoesNotOverrideAndHintsAtIt) {
  testing::LogCapture log;
  SetEnv("CONFIG_SOMETOKEN", "");
  auto cfg = Load(R"({"someToken":"keep","obj":{},"list":[]})");
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(*(*cfg)->GetData(ctx_).Find("someToken"), Value("keep"));
  logger_->Enable(true);
  // Only overridable keys are hinted at.
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"override `config.someToken` by setting env variable `CONFIG_SOMETOKEN`"});
}

// The override loader neither wraps nor replaces an error from the loader below it.
TEST_F(ConfigEnvTest, FetcherErrorIsReturnedUnchanged) {
  Error err = errors::New("broken config");
  configEnvLoader loader(std::make_shared<FixedLoader>(err), std::make_shared<EnvReader>(logger_));
  auto cfg = loader.GetConfig(ctx_);
  ASSERT_FALSE(cfg.ok());
  EXPECT_TRUE(cfg.error() == err);
}

}  // namespace
}  // namespace quillmar::app
