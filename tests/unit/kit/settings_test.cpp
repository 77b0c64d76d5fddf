// The plugin settings, the switches, the env's local paths and its trace line.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "containers-plugin/kit/command_env.hpp"
#include "containers-plugin/kit/settings.hpp"
#include "containers-plugin/kit/switches.hpp"
#include "kestrix-cli-sdk/common/abort/abort.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/color.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"
#include "kestrix-cli-sdk/kestrix/trace/trace.hpp"
#include "kestrix-cli-sdk/kestrix/configuration/persistor.hpp"
#include "kestrix-cli-sdk/plugin/plugin_config.hpp"
#include "kestrix-cli-sdk/plugin/plugin_context.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  // The old value is copied into a string before the variable changes, because the pointer from
  // getenv may no longer be valid after setenv or unsetenv. A null value means the variable is
  // unset for the scope.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // A variable that did not exist before is removed again rather than left behind as an empty one.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  // Empty when the variable was not set at all; a variable set to "" is kept here as "" and put
  // back as such.
  std::optional<std::string> old_;
};

// Print and Println both store the entry as one element with no line end added, so a test can
// compare whole entries and their number.
class CaptureLogger : public kestrix::trace::Printer {
 public:
  std::vector<std::string> lines;
  void Print(const std::string& entry) override { lines.push_back(entry); }
  void Println(const std::string& entry) override { lines.push_back(entry); }
};

// A temporary HOME, a captured UI and trace logger, the debug switch off.
class UtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/core_util_test_XXXXXX";
    // mkdtemp writes the folder's real name over the XXXXXX, so tmpl has to be a writable array
    // and is read only after the call.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    env_.emplace_back(std::make_unique<ScopedEnv>("HOME", home_.c_str()));
    // Null unsets these two, so that a value from the shell running the tests cannot reach the
    // code under test.
    env_.emplace_back(std::make_unique<ScopedEnv>("KESTRIX_HOME", nullptr));
    env_.emplace_back(std::make_unique<ScopedEnv>("CF_HOME", nullptr));
    kestrix::terminal::SetColorEnabled(false);
    // The UI and the logger below are process-wide, so both are replaced for each test. The UI
    // reads from in_ and writes to out_, which is how a test sees what the user would be shown.
    kestrix::terminal::SetStdUI(kestrix::terminal::NewUI(in_, out_));
    logger_ = std::make_shared<CaptureLogger>();
    kestrix::trace::SetLogger(logger_);
    env.home = home_;
    env.space = "space-1";
    env.service = vc::ServiceAddress::FromUrl("https://containers-api.example.com", false);
    // Taken after SetStdUI, so that the pointer is to the UI on in_ and out_ and not to the one it
    // replaced.
    env.ui = &kestrix::terminal::StdUI();
  }
  // The null logger comes first, so that nothing traced from here on lands in the captured lines.
  // Clearing env_ runs the ScopedEnv destructors, which put HOME and the other variables back;
  // each guards a different variable, so their order does not matter.
  void TearDown() override {
    kestrix::trace::SetLogger(std::make_shared<kestrix::trace::NullLogger>());
    // With an error code remove_all does not throw, so a folder that cannot be deleted does not
    // fail the test.
    std::error_code ec;
    fs::remove_all(home_, ec);
    env_.clear();
  }

  void writeFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << content;
  }

  std::string home_;
  std::stringstream in_, out_;
  std::shared_ptr<CaptureLogger> logger_;
  // Held by pointer because a growing vector would copy plain ScopedEnv objects, and destroying
  // the old copies would put the variables back too early. Not to be confused with env, the object
  // under test.
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  vc::CommandEnv env;
};

// ---- switches ----

TEST(SwitchOn, OnlyTheSixOnWordsTurnASwitchOn) {
  // The match is exact: "tRUE" has the wrong case, and " true" and "true " show that blanks are
  // not trimmed.
  for (const char* on : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(vc::SwitchOn(on)) << on;
  for (const char* off :
       {"0", "f", "F", "FALSE", "false", "False", "", "yes", "on", "tRUE", " true", "true ", "2", "11"}) {
    EXPECT_FALSE(vc::SwitchOn(off)) << '"' << off << '"';
  }
  // Null is what getenv returns for an unset variable, so an unset switch is off.
  EXPECT_FALSE(vc::SwitchOn(nullptr));
}

// VC_DEV feeds devMode and KESTRIX_TRACE feeds debug. The two blocks use opposite values, so
// mixing up the variables would fail both.
TEST(Switches, ReadSwitchesReadsBothVariables) {
  {
    // Set, but to none of the on words, so it counts as off.
    ScopedEnv dev("VC_DEV", "yes");
    ScopedEnv trace("KESTRIX_TRACE", "T");
    const vc::Switches s = vc::ReadSwitches();
    EXPECT_FALSE(s.devMode);
    EXPECT_TRUE(s.debug);
  }
  {
    ScopedEnv dev("VC_DEV", "T");
    ScopedEnv trace("KESTRIX_TRACE", nullptr);
    const vc::Switches s = vc::ReadSwitches();
    EXPECT_TRUE(s.devMode);
    EXPECT_FALSE(s.debug);
  }
}

// ---- the env's trace line and local paths ----

TEST_F(UtilTest, DebugLogWritesOneLineOnlyWhenTheSwitchIsOn) {
  // The switch is still at its default here, and that default is off.
  env.debugLog("label", {"a", "b"});
  EXPECT_TRUE(logger_->lines.empty());

  // The label and the words are joined with single blanks and nothing is quoted, so "a" and "b c"
  // read as "a b c". An empty list leaves no blank after the label.
  env.debug = true;
  env.debugLog("label", {"a", "b c"});
  env.debugLog("alone", {});
  EXPECT_EQ(logger_->lines, (std::vector<std::string>{"label a b c", "alone"}));
}

TEST_F(UtilTest, CertDirJoinsHomeVcxCertsServiceAndSpace) {
  struct Case {
    std::string service, space, tail;
  } cases[] = {
      {"https://containers-api.example.com", "space-1", "containers-api.example.com/space-1"},
      {"http://containers-api.example.com", "space-1", "containers-api.example.com/space-1"},
      {"containers-api.example.com", "s", "containers-api.example.com/s"},
      {"http://127.0.0.1:4000", "s", "127.0.0.1:4000/s"},
      {"", "", ""},
      {"https://", "", ""},  // nothing left of the host after the scheme
      {"", "s", "/s"},
  };
  for (const auto& c : cases) {
    // Compared as plain text, so slashes count. With service and space both empty the path ends in
    // "certs/", and with only the service empty it is "certs//s".
    env.service = vc::ServiceAddress::FromUrl(c.service, false);
    env.space = c.space;
    EXPECT_EQ(env.certDir(), home_ + "/.vcx/certs/" + c.tail) << c.service << " " << c.space;
  }
  // The debug switch is off, so none of the calls above may have left a trace line.
  EXPECT_TRUE(logger_->lines.empty());
}

// One call leaves exactly one entry: the label cert_home, a blank and the same path the caller
// gets.
TEST_F(UtilTest, CertDirIsTracedWhenDebugIsOn) {
  env.debug = true;
  std::string dir = env.certDir();
  EXPECT_EQ(logger_->lines, (std::vector<std::string>{"cert_home " + dir}));
}

// The folder that also holds the certs folder certDir points into.
TEST_F(UtilTest, DockerHomeIsUnderTheHome) { EXPECT_EQ(env.dockerHome(), home_ + "/.vcx"); }

// A settings store in memory. Get reads from data, Set records every attempt in sets, and the two
// fail flags make reading or writing fail on demand.
class FakeConfig : public kestrix::plugin::PluginConfig {
 public:
  std::map<std::string, nlohmann::json> data;
  // Every Set call in order, failed ones included, so that a test can check the order and the
  // number of attempts.
  std::vector<std::pair<std::string, nlohmann::json>> sets;
  bool failSet = false;
  bool failGet = false;

  // A missing key and a forced failure give the same error, so the caller cannot tell them apart.
  kestrix::Result<nlohmann::json> Get(const std::string& path) override {
    auto it = data.find(path);
    if (failGet || it == data.end())
      return {{}, kestrix::Error("Failed to get the value of '" + path + "' - path not found")};
    return {it->second, {}};
  }
  // The getters for switches and numbers always fail, so a setting read through one of them comes
  // back with an error.
  kestrix::Result<bool> GetBool(const std::string&) override { return {false, kestrix::Error("unused")}; }
  kestrix::Result<bool> GetBoolWithDefault(const std::string&, bool d) override {
    return {d, kestrix::Error("unused")};
  }
  kestrix::Result<double> GetFloat(const std::string&) override { return {0, kestrix::Error("unused")}; }
  kestrix::Result<double> GetFloatWithDefault(const std::string&, double d) override {
    return {d, kestrix::Error("unused")};
  }
  kestrix::Result<std::int64_t> GetInt(const std::string&) override { return {0, kestrix::Error("unused")}; }
  kestrix::Result<std::int64_t> GetIntWithDefault(const std::string&, std::int64_t d) override {
    return {d, kestrix::Error("unused")};
  }
  kestrix::Result<std::string> GetString(const std::string& path) override { return GetStringWithDefault(path, ""); }
  // The default comes back together with an error, both for a key that cannot be read and for a
  // value that is no string, such as 42. A stored "" is a good value here and comes back without
  // an error, so refusing it is up to the caller.
  kestrix::Result<std::string> GetStringWithDefault(const std::string& path, const std::string& d) override {
    auto r = Get(path);
    if (r.err) return {d, r.err};
    if (!r.value.is_string()) return {d, kestrix::Error("unexpected type")};
    return {r.value.get<std::string>(), {}};
  }
  bool IsNotExist(const kestrix::Error&) override { return false; }
  // The attempt is recorded before the failure is reported, and a failed Set leaves data as it
  // was.
  kestrix::Error Set(const std::string& path, const nlohmann::json& value) override {
    sets.emplace_back(path, value);
    if (failSet) return kestrix::Error("Failed to set the value of '" + path + "' -  disk full");
    data[path] = value;
    return {};
  }
};

// Only PluginConfig() leads to something that works; the other answers are empty, zero or false,
// so a test cannot pass by reading the endpoint or the user from here.
class FakeContext : public kestrix::plugin::PluginContext {
 public:
  FakeConfig config;
  // Points at the store in memory until a test puts another in its place. It is not owned, so the
  // other store must live for as long as env uses the context.
  kestrix::plugin::PluginConfig* store = &config;
  std::string APIEndpoint() override { return ""; }
  std::string APIVersion() override { return ""; }
  std::string AccessToken() override { return ""; }
  std::string AuthenticationEndpoint() override { return ""; }
  std::string ColorEnabled() override { return ""; }
  kestrix::plugin::Organization CurrentOrg() override { return {}; }
  kestrix::plugin::Space CurrentSpace() override { return {}; }
  std::string DopplerEndpoint() override { return ""; }
  int HTTPTimeout() override { return 0; }
  bool HasAPIEndpoint() override { return false; }
  bool HasOrganization() override { return false; }
  bool HasSpace() override { return false; }
  bool IsLoggedIn() override { return false; }
  bool IsSSLDisabled() override { return false; }
  std::string Locale() override { return ""; }
  std::string LoggregatorEndpoint() override { return ""; }
  kestrix::plugin::PluginConfig& PluginConfig() override { return *store; }
  std::string PluginDirectory() override { return ""; }
  kestrix::Result<std::string> TokenRefresh() override { return {}; }
  std::string Trace() override { return ""; }
  std::string UaaEndpoint() override { return ""; }
  std::string UserEmail() override { return ""; }
  std::string UserGUID() override { return ""; }
  std::string Username() override { return ""; }
};

class SettingsTest : public UtilTest {
 protected:
  // This override replaces the base SetUp, so it has to call it itself, or there would be no
  // temporary HOME, UI or logger. ctx_ is a member and therefore outlives every use of env in the
  // test body.
  void SetUp() override {
    UtilTest::SetUp();
    env.context = &ctx_;
  }
  FakeContext ctx_;
};

// The argument goes into reg_host only; the other six values are fixed. Comparing the recorded
// calls, not the stored map, checks the order as well.
TEST_F(SettingsTest, SetConfigWritesTheSevenSettingsInOrder) {
  env.setConfig("registry.example.com");
  using P = std::pair<std::string, nlohmann::json>;
  EXPECT_EQ(ctx_.config.sets, (std::vector<P>{{"docker_path", "docker"},
                                              {"os_tenant", ""},
                                              {"cf_path", "cf"},
                                              {"os_user", ""},
                                              {"api_key", ""},
                                              {"reg_host", "registry.example.com"},
                                              {"prog_name", "vc"}}));
  // getConfig can use a setting only if it is a string; a value of another kind would make it fall
  // back.
  for (const auto& [key, value] : ctx_.config.sets) EXPECT_TRUE(value.is_string()) << key;
}

// With reg_host stored, the second half of the pair is traceSetting as it stands: "" stays "" and
// does not become "false". That tells this path from the derived one, since the address is
// registry.example.com on both.
TEST_F(SettingsTest, GetConfigAfterSetConfigReturnsTheAddressAndTheTraceVariable) {
  env.setConfig("registry.example.com");
  env.traceSetting = "";
  EXPECT_EQ(env.getConfig(), std::make_pair(std::string("registry.example.com"), std::string("")));
  env.traceSetting = "true";
  EXPECT_EQ(env.getConfig(), std::make_pair(std::string("registry.example.com"), std::string("true")));
}

// Nothing is stored here, so the address comes from the service host and the second half is always
// "false".
TEST_F(SettingsTest, GetConfigWithoutSettingDerivesTheRegistryFromTheServiceHost) {
  env.traceSetting = "true";  // not consulted on this path
  EXPECT_EQ(env.getConfig(), std::make_pair(std::string("registry.example.com"), std::string("false")));

  // Only the host is rewritten; the second "://containers-api." is part of the path and is dropped
  // with it.
  env.service = vc::ServiceAddress::FromUrl("https://containers-api.a.example/://containers-api.b", false);
  EXPECT_EQ(env.getConfig().first, "registry.a.example");

  // A host that does not begin with containers-api keeps its whole name and gets "registry." in
  // front.
  env.service = vc::ServiceAddress::FromUrl("https://service.example.com", false);
  EXPECT_EQ(env.getConfig().first, "registry.service.example.com");
}

// A registry is a host name with an optional port, whatever the service
// host's scheme: docker logs in to it and image names begin with it.
TEST(DerivedRegistryHost, IsAHostNameWithAnOptionalPortNeverAUrl) {
  // A leading "containers-api" becomes "registry" and what follows stays, so
  // containers-api-dev.example.com gives registry-dev.example.com. Other hosts get "registry." in
  // front. The port is kept, the scheme and the path are dropped.
  const std::pair<const char*, const char*> cases[] = {
      {"https://containers-api.example.com", "registry.example.com"},
      {"https://containers-api-dev.example.com", "registry-dev.example.com"},
      {"https://containers-api-prestage.example.com", "registry-prestage.example.com"},
      {"https://dev-test.vc.localhost", "registry.dev-test.vc.localhost"},
      {"http://containers-api.vc.localhost:9000", "registry.vc.localhost:9000"},
      {"http://127.0.0.1:8080", "registry.127.0.0.1:8080"},
      {"https://service.example.com/base/path", "registry.service.example.com"},
  };
  for (const auto& [service, registry] : cases) {
    EXPECT_EQ(vc::ServiceAddress::FromUrl(service, false).registryHost(), registry) << service;
  }
}

// Three different causes must give the same pair as no setting at all: an empty string, a number,
// and a store that cannot be read.
TEST_F(SettingsTest, EmptyWrongKindOrUnreadableSettingFallsBackToTheDerivedAddress) {
  const auto derived = std::make_pair(std::string("registry.example.com"), std::string("false"));
  ctx_.config.data["reg_host"] = "";
  EXPECT_EQ(env.getConfig(), derived);
  ctx_.config.data["reg_host"] = 42;
  EXPECT_EQ(env.getConfig(), derived);
  // A usable value is stored first, so that the failing read alone can cause the fallback.
  ctx_.config.data["reg_host"] = "r.example";
  ctx_.config.failGet = true;
  EXPECT_EQ(env.getConfig(), derived);
}

TEST_F(SettingsTest, SetErrorsAreIgnoredAndEveryKeyIsStillTried) {
  ctx_.config.failSet = true;
  env.setConfig("registry.example.com");
  // The first Set already fails, yet all seven are tried.
  EXPECT_EQ(ctx_.config.sets.size(), 7u);
  // The failure is not shown to the user either.
  EXPECT_EQ(out_.str(), "");
  // "false" shows that getConfig took the derived path, because nothing was stored.
  EXPECT_EQ(env.getConfig().second, "false");
}

TEST_F(SettingsTest, SettingsSurviveInTheFileForTheNextCommand) {
  // Neither the file nor its folders exist yet; writing the settings has to create them.
  const std::string file = home_ + "/.kestrix/plugins/vorlan-containers/config.json";
  {
    // The first store ends with this block, so ctx_.store points at nothing usable until it is set
    // again below; env must not read or write settings in between.
    auto store = kestrix::plugin::NewPluginConfig(std::make_shared<kestrix::configuration::DiskPersistor>(file));
    ctx_.store = store.get();
    env.setConfig("registry.example.com");
  }
  nlohmann::json saved = nlohmann::json::parse(std::ifstream(file));
  // JSON objects compare by key and value, so the order in the file does not matter, but an extra
  // or a missing key fails.
  EXPECT_EQ(saved, nlohmann::json({{"docker_path", "docker"},
                                   {"os_tenant", ""},
                                   {"cf_path", "cf"},
                                   {"os_user", ""},
                                   {"api_key", ""},
                                   {"reg_host", "registry.example.com"},
                                   {"prog_name", "vc"}}));

  // the next process reads the file afresh
  auto store = kestrix::plugin::NewPluginConfig(std::make_shared<kestrix::configuration::DiskPersistor>(file));
  ctx_.store = store.get();
  // The address alone proves nothing, as the derived one is the same. The "" does: traceSetting
  // was left alone, and the derived path would have given "false".
  EXPECT_EQ(env.getConfig(), std::make_pair(std::string("registry.example.com"), std::string("")));
}

}  // namespace
