/*
 * Checks the plugin entry points, the metadata JSON a plugin prints and the context handed to its
 * Run. smallMetadata supplies a fixed description; TestPlugin returns it and records what Run
 * received, so the Start and Run tests can tell whether control reached the plugin. The Context
 * fixture writes both host configuration files before it builds the repository and the context,
 * and gives the context a FakeRefresher that tests can steer. Tests that touch files create a
 * TempHome first, because paths are derived from the environment.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kestrix-cli-sdk/common/abort/abort.hpp"
#include "kestrix-cli-sdk/kestrix/configuration/core_config/config_repository.hpp"
#include "kestrix-cli-sdk/kestrix/token_refresher/token_refresher.hpp"
#include "kestrix-cli-sdk/plugin/plugin.hpp"
#include "temp_home.hpp"

namespace {

namespace kp = kestrix::plugin;
namespace core = kestrix::configuration::core_config;

// The values are picked for the expected JSON: a quote that needs escaping, a command with neither
// alias nor flags, and one with both. A change here has to be repeated in
// CompactJsonInMemberOrder.
kp::PluginMetadata smallMetadata() {
  kp::PluginMetadata m;
  m.Name = "Test-Plugin";
  m.Version = {1, 2, 3};
  m.MinCliVersion = {0, 0, 1};
  m.Namespaces = {{"tp", "Test \"plugin\" commands"}};
  kp::Command plain{"tp", "hello", "", "Say hello", "kestrix tp hello <name>", {}};
  kp::Command flagged{
      "tp", "wave", "w", "Wave", "kestrix tp wave [-n COUNT]", {{"n", "how often", true}, {"quiet", "", false}}};
  m.Commands = {plain, flagged};
  return m;
}

class TestPlugin : public kp::Plugin {
 public:
  kp::PluginMetadata GetMetadata() override { return smallMetadata(); }
  void Run(kp::PluginContext& context, const std::vector<std::string>& args) override {
    ran = true;
    words = args;
    directory = context.PluginDirectory();
    loggedIn = context.IsLoggedIn();
  }
  // The starting values are the opposite of what the tests expect after a Run, so a false loggedIn
  // shows that Run stored the context's answer.
  bool ran = false;
  std::vector<std::string> words;
  std::string directory;
  bool loggedIn = true;
};

TEST(Metadata, CompactJsonInMemberOrder) {
  // The comparison is on text, not parsed JSON, so member order and the absence of blanks count. A
  // command without flags gives null, not an empty array.
  EXPECT_EQ(kp::MetadataJson(smallMetadata()),
            R"({"Name":"Test-Plugin","Version":{"Major":1,"Minor":2,"Build":3},)"
            R"("MinCliVersion":{"Major":0,"Minor":0,"Build":1},)"
            R"("Namespaces":[{"Name":"tp","Description":"Test \"plugin\" commands"}],)"
            R"("Commands":[{"Namespace":"tp","Name":"hello","Alias":"","Description":"Say hello",)"
            R"("Usage":"kestrix tp hello <name>","Flags":null},)"
            R"({"Namespace":"tp","Name":"wave","Alias":"w","Description":"Wave","Usage":"kestrix tp wave [-n COUNT]",)"
            R"("Flags":[{"Name":"n","Description":"how often","HasValue":true},)"
            R"({"Name":"quiet","Description":"","HasValue":false}]}]})");
}

TEST(Metadata, EmptyListsAndUnicode) {
  kp::PluginMetadata m;
  m.Name = "名前";
  EXPECT_EQ(kp::MetadataJson(m), R"({"Name":"名前","Version":{"Major":0,"Minor":0,"Build":0},)"
                                 R"("MinCliVersion":{"Major":0,"Minor":0,"Build":0},"Namespaces":[],"Commands":[]})");
}

// Every text goes out as the JSON library would write it: escapes, control
// characters, and broken UTF-8 replaced by U+FFFD.
TEST(Metadata, TextsEncodeAsTheJsonLibraryDoes) {
  using namespace std::string_literals;  // the length of a text with a NUL comes from the literal
  const std::vector<std::string> texts = {
      "plain",
      "quote \" backslash \\ slash /",
      "nul \0 and \x01\x1f bell \a"s,
      "\b\f\n\r\t and DEL \x7f",
      "é ü 名前 😀",
      "\xff lone byte",
      "cut \xe2\x82",
      "overlong \xc0\xaf and surrogate \xed\xa0\x80",
      "past the end \xf4\x90\x80\x80",
      "\xe2\x28\xa1 mixed",
  };
  // The same text goes into names, descriptions, usage and a flag, so a field that is escaped
  // differently from the others shows up.
  for (const std::string& text : texts) {
    kp::PluginMetadata m;
    m.Name = text;
    m.Namespaces = {{text, text}};
    m.Commands = {{"vc", text, "", text, text, {{text, text, true}}}};
    // ordered_json keeps the order of insertion; plain json would sort the keys and the dump could
    // not match.
    nlohmann::ordered_json expected = {
        {"Name", text},
        {"Version", {{"Major", 0}, {"Minor", 0}, {"Build", 0}}},
        {"MinCliVersion", {{"Major", 0}, {"Minor", 0}, {"Build", 0}}},
        {"Namespaces", nlohmann::ordered_json::array({{{"Name", text}, {"Description", text}}})},
        {"Commands", nlohmann::ordered_json::array(
                         {{{"Namespace", "vc"},
                           {"Name", text},
                           {"Alias", ""},
                           {"Description", text},
                           {"Usage", text},
                           {"Flags", nlohmann::ordered_json::array(
                                         {{{"Name", text}, {"Description", text}, {"HasValue", true}}})}}})},
    };
    // An indent of -1 gives the compact form, false leaves non-ASCII characters unescaped, and
    // replace puts U+FFFD for broken bytes where the default handler would throw.
    EXPECT_EQ(kp::MetadataJson(m), expected.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
        << testing::PrintToString(text);
  }
}

TEST(Models, VersionAndNames) {
  EXPECT_EQ((kp::VersionType{1, 0, 0}).String(), "1.0.0");
  EXPECT_EQ((kp::VersionType{-1, 22, 3}).String(), "-1.22.3");
  struct Case {
    kp::Command cmd;
    std::vector<std::string> names;
  };
  // An alias adds a second full name under the same namespace, as in "vc group-create" and "vc
  // gc". An empty namespace drops the prefix together with its blank, leaving "info" and "i".
  for (const auto& c : std::vector<Case>{
           {{"vc", "group-create", "", "", "", {}}, {"vc group-create"}},
           {{"vc", "group-create", "gc", "", "", {}}, {"vc group-create", "vc gc"}},
           {{"", "info", "", "", "", {}}, {"info"}},
           {{"", "info", "i", "", "", {}}, {"info", "i"}},
       }) {
    EXPECT_EQ(c.cmd.FullName(), c.names[0]);
    EXPECT_EQ(c.cmd.FullNames(), c.names);
  }
}

TEST(Start, SendMetadataWritesOnlyTheJson) {
  TestPlugin plugin;
  // The descriptor itself is redirected, so output is caught whether it is written through streams
  // or stdio.
  sdk_test::CaptureFd out(1);
  std::cout << "";
  kp::Start(plugin, {"SendMetadata"});
  // Standard output is put back before the checks, so that a failure report from the test library
  // reaches the real output and not the capture file.
  out.Restore();
  EXPECT_EQ(out.Text(), kp::MetadataJson(smallMetadata()));
  EXPECT_FALSE(plugin.ran);
}

TEST(Start, OtherWordsGoToRun) {
  sdk_test::TempHome home;
  // The metadata request is the exact word standing alone: another case, an extra word or no words
  // at all go to Run unchanged.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"sendmetadata"}, {"SendMetadata", "x"}, {}, {"group-create", "--name", "web"}}) {
    TestPlugin plugin;
    kp::Start(plugin, args);
    EXPECT_TRUE(plugin.ran);
    EXPECT_EQ(plugin.words, args);
    EXPECT_EQ(plugin.directory, home.path() + "/.kestrix/plugins/Test-Plugin");
    EXPECT_FALSE(plugin.loggedIn);
  }
}

TEST(Run, ConfigurationErrorAbortsWithItsText) {
  sdk_test::TempHome home;
  // The folder is not created, so locating CF_HOME fails and the plugin's Run is not reached.
  std::string missing = home.path() + "/nowhere";
  // Must come after TempHome, which clears CF_HOME. Destruction runs the other way round, so the
  // variable is unset again before TempHome puts back the value it found.
  sdk_test::ScopedEnv env("CF_HOME", missing.c_str());
  TestPlugin plugin;
  try {
    kp::Run(plugin, {"x"});
    FAIL() << "no abort";
  } catch (const kestrix::Abort& abort) {
    std::ostringstream out;
    // HandleAbort writes the message with a line feed and returns 1 as the exit code.
    EXPECT_EQ(kestrix::HandleAbort(abort, out), 1);
    EXPECT_EQ(out.str(), "Configuration error: Error locating CF_HOME folder '" + missing + "'\n");
  }
  EXPECT_FALSE(plugin.ran);
}

TEST(Run, BrokenHostFileAbortsWhenRead) {
  sdk_test::TempHome home;
  sdk_test::WriteAll(home.path() + "/.kestrix/config.json", "{nope");
  // Asking for the locale inside Run forces a value to be read from the broken file, and the abort
  // must then pass out through kp::Run.
  struct ReadsLocale : TestPlugin {
    void Run(kp::PluginContext& context, const std::vector<std::string>&) override { context.Locale(); }
  } plugin;
  try {
    kp::Run(plugin, {"x"});
    FAIL() << "no abort";
  } catch (const kestrix::Abort& abort) {
    // rfind with position 0 is a starts-with test; the parser's own detail after the path is left
    // open.
    EXPECT_EQ(abort.message.rfind("Configuration error: invalid JSON in " + home.path() + "/.kestrix/config.json", 0),
              0u)
        << abort.message;
  }
}

// Hands out a fixed token pair, or an error with empty tokens when fail is set, and notes the
// refresh token it was given. No network is involved.
class FakeRefresher : public kestrix::token_refresher::TokenRefresher {
 public:
  kestrix::Result<kestrix::token_refresher::Tokens> Refresh(const std::string& refreshToken) override {
    asked = refreshToken;
    kestrix::Result<kestrix::token_refresher::Tokens> r;
    if (fail)
      r.err = kestrix::Error("Invalid auth token: expired");
    else
      r.value = {"bearer new-access", "new-refresh"};
    return r;
  }
  bool fail = false;
  std::string asked;
};

class Context : public ::testing::Test {
 protected:
  void SetUp() override {
    // "Keep" is there to show that saving new tokens preserves keys the tokens have nothing to do
    // with. SpaceFields is absent, which is why HasSpace is expected to be false.
    sdk_test::WriteAll(
        home_.path() + "/.cf/config.json",
        R"({"Target": "https://api.x.example", "AccessToken": "bearer old", "RefreshToken": "old-refresh",
                           "UaaEndpoint": "https://uaa.x.example", "Keep": 1})");
    sdk_test::WriteAll(home_.path() + "/.kestrix/config.json", R"({"Trace": "false", "ColorEnabled": "false"})");
    // A configuration error is reported through this callback and fails the test. FAIL returns
    // from the lambda alone, so the set-up carries on after it.
    repo_ = core::NewCoreConfig([](const kestrix::Error& e) { FAIL() << e.message(); });
    refresher_ = std::make_shared<FakeRefresher>();
    // The fixture keeps its own pointers to the repository and the refresher, so a test can set
    // fail beforehand and inspect the stored tokens afterwards.
    context_ = kp::NewPluginContextWithRefresher("Vorlan-Containers", repo_, refresher_);
  }
  sdk_test::TempHome home_;
  std::shared_ptr<core::ReadWriter> repo_;
  std::shared_ptr<FakeRefresher> refresher_;
  std::unique_ptr<kp::PluginContext> context_;
};

TEST_F(Context, EnvironmentOverridesWhenSetAndNotEmpty) {
  {
    // The inner scope matters: both overrides have to be gone before the second half checks the
    // fallback.
    sdk_test::ScopedEnv trace("KESTRIX_TRACE", "true");
    sdk_test::ScopedEnv color("KESTRIX_COLOR", "true");
    EXPECT_EQ(context_->Trace(), "true");
    EXPECT_EQ(context_->ColorEnabled(), "true");
  }
  // An empty variable counts as unset, so both calls below fall back to the "false" in the file.
  sdk_test::ScopedEnv trace("KESTRIX_TRACE", "");
  sdk_test::ScopedEnv color("KESTRIX_COLOR", nullptr);
  EXPECT_EQ(context_->Trace(), "false");
  EXPECT_EQ(context_->ColorEnabled(), "false");
}

TEST_F(Context, PluginDirectoryAndSettings) {
  std::string dir = home_.path() + "/.kestrix/plugins/Vorlan-Containers";
  EXPECT_EQ(context_->PluginDirectory(), dir);
  ASSERT_FALSE(context_->PluginConfig().Set("reg_host", "registry.x.example"));
  EXPECT_EQ(sdk_test::ReadAll(dir + "/config.json"), "{\n  \"reg_host\": \"registry.x.example\"\n}");
}

TEST_F(Context, ForwardsHostValues) {
  EXPECT_EQ(context_->APIEndpoint(), "https://api.x.example");
  EXPECT_EQ(context_->AccessToken(), "bearer old");
  EXPECT_TRUE(context_->IsLoggedIn());
  EXPECT_TRUE(context_->HasAPIEndpoint());
  EXPECT_FALSE(context_->HasSpace());
  EXPECT_EQ(context_->UaaEndpoint(), "https://uaa.x.example");
}

TEST_F(Context, FailedTokenRefreshLeavesTokensUnchanged) {
  refresher_->fail = true;
  // The bytes are kept, not the parsed values, so even a rewrite with the same content in another
  // layout would be noticed.
  std::string before = sdk_test::ReadAll(home_.path() + "/.cf/config.json");
  auto result = context_->TokenRefresh();
  ASSERT_TRUE(result.err);
  EXPECT_EQ(result.err.message(), "Invalid auth token: expired");
  // On failure the value is empty rather than the old token, so a caller has to look at err first.
  EXPECT_EQ(result.value, "");
  EXPECT_EQ(refresher_->asked, "old-refresh");
  EXPECT_EQ(context_->AccessToken(), "bearer old");
  EXPECT_EQ(repo_->RefreshToken(), "old-refresh");
  EXPECT_EQ(sdk_test::ReadAll(home_.path() + "/.cf/config.json"), before);
}

TEST_F(Context, TokenRefreshStoresBothTokens) {
  auto result = context_->TokenRefresh();
  ASSERT_FALSE(result.err);
  EXPECT_EQ(result.value, "bearer new-access");
  // The new pair must be visible in memory as well as on disk, which is read next.
  EXPECT_EQ(context_->AccessToken(), "bearer new-access");
  auto onDisk = nlohmann::json::parse(sdk_test::ReadAll(home_.path() + "/.cf/config.json"));
  EXPECT_EQ(onDisk["RefreshToken"], "new-refresh");
  EXPECT_EQ(onDisk["Keep"], 1);
}

}  // namespace
