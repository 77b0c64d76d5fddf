// Local settings, switches, local paths and the small shared helpers.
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

#include "containers-plugin/core/kx_plugin.hpp"
#include "containers-plugin/kit/kx_util.hpp"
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
  // Copies the old value before changing anything, since the pointer getenv returns may no longer
  // be valid after setenv. A null value asks for the variable to be removed for the scope, which
  // is not the same as setting it to an empty string.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      // The final 1 makes setenv replace an existing value; with 0 a value inherited from the
      // shell would stay in force.
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Scopes on the same variable must end in reverse order of creation, as nested local objects do,
  // or an inner value would be put back last.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  // Without a value the variable did not exist before, so the destructor removes it; an empty
  // string means it existed but was empty, and is set again.
  std::optional<std::string> old_;
};

// Stores each Print or Println call as one entry, without adding a newline for Println. Tests can
// therefore compare whole entries, but cannot tell which of the two calls made them.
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
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/core_util_test_XXXXXX";
    // A fatal assertion leaves SetUp here, before HOME or any other shared setting has been
    // changed.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    env_.emplace_back(std::make_unique<ScopedEnv>("HOME", home_.c_str()));
    // With this and CF_HOME removed, a value from the shell that runs the tests cannot lead the
    // code away from the temporary HOME.
    env_.emplace_back(std::make_unique<ScopedEnv>("KESTRIX_HOME", nullptr));
    env_.emplace_back(std::make_unique<ScopedEnv>("CF_HOME", nullptr));
    // The tests compare output with plain text such as "FAILED\nCommand failed\n", which colour
    // codes between the words would break.
    kestrix::terminal::SetColorEnabled(false);
    // What the code shows the user ends up in out_, where tests read it with out_.str().
    kestrix::terminal::SetStdUI(kestrix::terminal::NewUI(in_, out_));
    logger_ = std::make_shared<CaptureLogger>();
    kestrix::trace::SetLogger(logger_);
    // Both switches are globals shared by all tests in the process, so their values are kept here
    // for TearDown to put back.
    savedDebug_ = vc::debugValue;
    savedDev_ = vc::vcDev;
    vc::debugValue = false;
  }
  void TearDown() override {
    vc::debugValue = savedDebug_;
    vc::vcDev = savedDev_;
    kestrix::trace::SetLogger(std::make_shared<kestrix::trace::NullLogger>());
    std::error_code ec;
    // The error_code overload does not throw, so a directory that cannot be removed does not turn
    // into a test failure.
    fs::remove_all(home_, ec);
    // Destroying the ScopedEnv objects restores the variables. Each one handles a different name,
    // so the order in which they go does not matter.
    env_.clear();
  }

  // The parent directories come first because ofstream does not create them. The stream is a
  // temporary that closes at the end of its statement, so the content is in the file before the
  // test goes on.
  void writeFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << content;
  }

  std::string home_;
  std::stringstream in_, out_;
  std::shared_ptr<CaptureLogger> logger_;
  // Held by pointer so that a growing vector moves only the pointers. Moving the objects
  // themselves would run their destructors and restore the variables too early.
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  bool savedDebug_ = false, savedDev_ = false;
};

// ---- switches ----

TEST(SwitchOn, OnlyTheSixOnWordsTurnASwitchOn) {
  for (const char* on : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(vc::SwitchOn(on)) << on;
  // The near misses show that the whole text must match: mixed case such as "tRUE", a blank on
  // either side and the doubled "11" all count as off.
  for (const char* off :
       {"0", "f", "F", "FALSE", "false", "False", "", "yes", "on", "tRUE", " true", "true ", "2", "11"}) {
    EXPECT_FALSE(vc::SwitchOn(off)) << '"' << off << '"';
  }
  // Null is what getenv returns for a variable that is not set, and it counts as off.
  EXPECT_FALSE(vc::SwitchOn(nullptr));
}

// This test does not use the UtilTest fixture, so it saves and restores the two global switches
// itself. The blocks turn on opposite switches, so reading the variables the wrong way round would
// fail.
TEST(Switches, InitSwitchesReadsBothVariables) {
  bool savedDebug = vc::debugValue, savedDev = vc::vcDev;
  {
    ScopedEnv dev("VC_DEV", "yes");
    ScopedEnv trace("KESTRIX_TRACE", "T");
    vc::InitSwitches();
    EXPECT_FALSE(vc::vcDev);
    EXPECT_TRUE(vc::debugValue);
  }
  {
    ScopedEnv dev("VC_DEV", "T");
    ScopedEnv trace("KESTRIX_TRACE", nullptr);
    // debugValue is still true from the first block, so this call also shows that an absent
    // variable turns a switch off and does not merely leave it alone.
    vc::InitSwitches();
    EXPECT_TRUE(vc::vcDev);
    EXPECT_FALSE(vc::debugValue);
    EXPECT_TRUE(vc::GetDevValue());
    EXPECT_FALSE(vc::GetDefaultDebugValue());
  }
  vc::debugValue = savedDebug;
  vc::vcDev = savedDev;
}

// ---- DebugLog ----

TEST_F(UtilTest, DebugLogWritesOneLineOnlyWhenTheSwitchIsOn) {
  // SetUp has turned the debug switch off, so this call must leave no entry.
  vc::DebugLog("label", {"a", "b"});
  EXPECT_TRUE(logger_->lines.empty());

  vc::debugValue = true;
  vc::DebugLog("label", {"a", "b c"});
  // With no parts the label stands alone, with no trailing space. In the call before, "b c" goes
  // in unquoted, so the line does not show where one part ends and the next begins.
  vc::DebugLog("alone", {});
  EXPECT_EQ(logger_->lines, (std::vector<std::string>{"label a b c", "alone"}));
}

// ---- UrlParsing ----

struct UrlCase {
  std::string in, url, host, port;
};
// CTest names the cases by what this prints.
void PrintTo(const UrlCase& c, std::ostream* os) { *os << '"' << c.in << '"'; }

// Combines the fixture with the parameter interface. Every case gets its own SetUp and thus an
// empty logger, which lets the test compare the complete list of trace lines.
class UrlParsingTable : public UtilTest, public ::testing::WithParamInterface<UrlCase> {};

TEST_P(UrlParsingTable, SplitsUrlHostAndPort) {
  const UrlCase& c = GetParam();
  // Needed for the last check: the three parts are traced only while the debug switch is on.
  vc::debugValue = true;
  vc::UrlParts p = vc::UrlParsing(c.in);
  EXPECT_EQ(p.url, c.url);
  EXPECT_EQ(p.host, c.host);
  EXPECT_EQ(p.port, c.port);
  EXPECT_EQ(logger_->lines, (std::vector<std::string>{"url: " + c.url, "host: " + c.host, "port: " + c.port}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlParsingTable,
    ::testing::Values(
        // no scheme: one is added, nothing removed
        UrlCase{"containers-api.example.com:8443/v3/containers",
                "https://containers-api.example.com:8443/v3/containers", "containers-api.example.com", "8443"},
        UrlCase{"https://containers-api.example.com:8443/v3", "https://containers-api.example.com:8443/v3",
                "containers-api.example.com", "8443"},
        UrlCase{"https://containers-api.example.com:8443", "https://containers-api.example.com:8443",
                "containers-api.example.com", "8443"},
        UrlCase{"http://127.0.0.1:80/x/y", "http://127.0.0.1:80/x/y", "127.0.0.1", "80"},
        // developer form: no port, the path stays on the host
        UrlCase{"https://dev.example.com/api", "https://dev.example.com/api", "dev.example.com/api", ""},
        UrlCase{"dev.example.com", "https://dev.example.com", "dev.example.com", ""},
        // the last colon decides, even inside the path
        UrlCase{"https://h.example:8443/a:b/c", "https://h.example:8443/a:b/c", "h.example:8443/a", "b"},
        // both scheme prefixes are removed in turn
        UrlCase{"https://http://h.example:1", "https://http://h.example:1", "h.example", "1"},
        // a host that merely begins with "http" keeps the URL as given
        UrlCase{"httpbin.example:81", "httpbin.example:81", "httpbin.example", "81"}, UrlCase{"", "https://", "", ""}));

// ---- local paths ----

TEST_F(UtilTest, CertHomeJoinsHomeVcxCertsHostAndSpace) {
  // tail is what follows "/.vcx/certs/" in the expected path. An empty host with space "s" gives
  // "certs//s" with two slashes, while an empty host and an empty space end at "certs/".
  struct Case {
    std::string host, space, tail;
  } cases[] = {
      {"https://containers-api.example.com", "space-1", "containers-api.example.com/space-1"},
      {"http://containers-api.example.com", "space-1", "containers-api.example.com/space-1"},
      {"containers-api.example.com", "s", "containers-api.example.com/s"},
      {"https://http://h", "s", "h/s"},
      {"http://https://h", "s", "https://h/s"},  // only the leading forms, in that order
      {"", "", ""},
      {"https://", "", ""},  // nothing left of the host after the scheme
      {"", "s", "/s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vc::getCertHome(c.host, c.space), home_ + "/.vcx/certs/" + c.tail) << c.host << " " << c.space;
  }
  // Debug is off in this test, so computing the paths must not have traced anything.
  EXPECT_TRUE(logger_->lines.empty());
}

TEST_F(UtilTest, CertHomeIsTracedWhenDebugIsOn) {
  vc::debugValue = true;
  std::string dir = vc::getCertHome("https://h.example", "sp");
  // The traced path is the returned one, so the log can be relied on to show the directory in use.
  EXPECT_EQ(logger_->lines, (std::vector<std::string>{"cert_home " + dir}));
}

TEST_F(UtilTest, HomeAndDockerHomeFollowHOME) {
  EXPECT_EQ(vc::getHome(), home_);
  EXPECT_EQ(vc::getDockerHome(), home_ + "/.vcx");
}

// ---- small helpers ----

TEST(Slices, PositionOfFirstEqualElementOrMinusOne) {
  // "a" stands at 0 and 2, and the search must stop at the first.
  std::vector<std::string> words = {"a", "b", "a"};
  EXPECT_EQ(vc::stringInSlice("a", words), 0);
  EXPECT_EQ(vc::stringInSlice("b", words), 1);
  EXPECT_EQ(vc::stringInSlice("c", words), -1);
  EXPECT_EQ(vc::stringInSlice("", {}), -1);
  // An empty string is an ordinary element: it is found at 1 here, while the empty list above
  // gives -1.
  EXPECT_EQ(vc::stringInSlice("", {"x", ""}), 1);

  std::vector<int> nums = {5, -1, 7, 7};
  EXPECT_EQ(vc::intInSlice(7, nums), 2);
  // Looking for -1 returns its position, 1, so the value sought cannot be mistaken for the "not
  // found" result.
  EXPECT_EQ(vc::intInSlice(-1, nums), 1);
  EXPECT_EQ(vc::intInSlice(0, nums), -1);
  EXPECT_EQ(vc::intInSlice(0, {}), -1);
}

TEST_F(UtilTest, FileExistingCheckSeesFilesAndDirectories) {
  writeFile(home_ + "/f", "x");
  EXPECT_TRUE(vc::fileExistingCheck(home_ + "/f"));
  EXPECT_TRUE(vc::fileExistingCheck(home_));
  EXPECT_FALSE(vc::fileExistingCheck(home_ + "/missing"));
  // The link itself exists but its target does not. The check follows links, so it answers false.
  fs::create_symlink(home_ + "/missing", home_ + "/dangling");
  EXPECT_FALSE(vc::fileExistingCheck(home_ + "/dangling"));
}

TEST_F(UtilTest, CreateFileCreatesPrivateEmptyFileOrEmptiesExistingOne) {
  const std::string fresh = home_ + "/fresh";
  vc::createFile(fresh);
  ASSERT_TRUE(fs::exists(fresh));
  EXPECT_EQ(fs::file_size(fresh), 0u);
  struct stat st {};
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  // The mask 0077 picks the permission bits of group and others, which must all be clear. Mode
  // 0600 passes, while 0644 would leave 0044.
  EXPECT_EQ(st.st_mode & 0077, 0u);

  const std::string old = home_ + "/old";
  writeFile(old, "previous content");
  // The 16 bytes written above must be gone: an existing file is cut to zero length, not kept or
  // refused.
  vc::createFile(old);
  EXPECT_EQ(fs::file_size(old), 0u);
  EXPECT_EQ(out_.str(), "");
}

TEST_F(UtilTest, CreateFileFailureEndsTheCommandWithTheError) {
  // The parent directory is missing and createFile does not make it, so the open fails. Callers
  // have to create the directory first.
  const std::string path = home_ + "/no/such/dir/file";
  // The error is shown to the user and then thrown as Abort, so the code after a failed createFile
  // does not run.
  EXPECT_THROW(vc::createFile(path), kestrix::Abort);
  EXPECT_THAT(out_.str(), HasSubstr("FAILED"));
  EXPECT_THAT(out_.str(), HasSubstr("open " + path + ": No such file or directory"));
}

TEST_F(UtilTest, CheckFailsWithTheErrorTextAsItStands) {
  // A default-constructed Error means success, so check returns and prints nothing.
  vc::check(kestrix::Error());
  EXPECT_EQ(out_.str(), "");

  // A try block is used in place of EXPECT_THROW because the kind of the caught Abort is examined
  // too.
  try {
    // The percent signs would be altered or misread if the text were used as a format string; it
    // has to come out unchanged.
    vc::check(kestrix::Error("disk 100% full %s"));
    FAIL() << "check returned after an error";
  } catch (const kestrix::Abort& a) {
    EXPECT_EQ(a.kind, kestrix::Abort::Kind::Quiet);
  }
  EXPECT_THAT(out_.str(), HasSubstr("FAILED\ndisk 100% full %s\n"));
}

TEST_F(UtilTest, CommandFailShowsCommandFailed) {
  EXPECT_THROW(vc::commandFail(), kestrix::Abort);
  EXPECT_THAT(out_.str(), HasSubstr("FAILED\nCommand failed\n"));
}

// ---- the Cloud Foundry CLI's configuration ----

std::string countLines(const std::string& s) { return std::to_string(std::count(s.begin(), s.end(), '\n')); }

// Comparing the whole output, not a part of it, is what proves there is exactly one warning. The
// caller still receives a usable record with default values and no exception.
TEST_F(UtilTest, MissingCFConfigWarnsOnceAndReturnsAnEmptyRecord) {
  vc::Config cfg = vc::GetCFConfig();
  EXPECT_EQ(cfg.RefreshToken, "");
  EXPECT_EQ(cfg.ConfigVersion, 0);
  EXPECT_TRUE(cfg.PluginRepos.empty());
  EXPECT_EQ(out_.str(), "open " + home_ + "/.cf/config.json: No such file or directory\n");
}

// JSON keys and members are not always spelled alike: "LoggregatorEndPoint" and "DopplerEndPoint"
// have a capital P that the members lack, and the quota keys are lower case with underscores.
// Renaming a member must leave its key as it is.
TEST_F(UtilTest, GoodCFConfigDecodesEveryMember) {
  writeFile(home_ + "/.cf/config.json", R"({
    "ConfigVersion": 3,
    "Target": "https://api.example.com",
    "ApiVersion": "2.100.0",
    "AuthorizationEndpoint": "https://login.example.com",
    "LoggregatorEndPoint": "wss://loggregator.example.com",
    "DopplerEndPoint": "wss://doppler.example.com",
    "UaaEndpoint": "https://uaa.example.com",
    "AccessToken": "bearer abc",
    "SSHOAuthClient": "ssh-proxy",
    "RefreshToken": "refresh-123",
    "OrganizationFields": {
      "Guid": "org-guid", "Name": "org",
      "QuotaDefinition": {"guid": "q", "name": "default", "memory_limit": 10240,
                          "instance_memory_limit": -1, "total_routes": 1000,
                          "total_services": 100, "non_basic_services_allowed": true}
    },
    "SpaceFields": {"Guid": "space-guid", "Name": "dev", "AllowSSH": true},
    "SSLDisabled": true,
    "AsyncTimeout": 15,
    "Trace": "false",
    "ColorEnabled": "true",
    "Locale": "de-DE",
    "PluginRepos": [{"Name": "CF-Community", "Url": "https://plugins.example.com"}, {"Name": "other"}],
    "MinCliVersion": "6.0.0",
    "MinRecommendedCliVersion": "6.1.0",
    "SomethingNew": {"ignored": true}
  })");
  vc::Config c = vc::GetCFConfig();
  // Empty output shows that the unknown key "SomethingNew" is skipped without a warning.
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(c.ConfigVersion, 3);
  EXPECT_EQ(c.Target, "https://api.example.com");
  EXPECT_EQ(c.ApiVersion, "2.100.0");
  EXPECT_EQ(c.AuthorizationEndpoint, "https://login.example.com");
  EXPECT_EQ(c.LoggregatorEndpoint, "wss://loggregator.example.com");
  EXPECT_EQ(c.DopplerEndpoint, "wss://doppler.example.com");
  EXPECT_EQ(c.UaaEndpoint, "https://uaa.example.com");
  EXPECT_EQ(c.AccessToken, "bearer abc");
  EXPECT_EQ(c.SSHOAuthClient, "ssh-proxy");
  EXPECT_EQ(c.RefreshToken, "refresh-123");
  EXPECT_EQ(c.OrganizationFields.GUID, "org-guid");
  EXPECT_EQ(c.OrganizationFields.Name, "org");
  const auto& q = c.OrganizationFields.Quotadefinition;
  EXPECT_EQ(q.GUID, "q");
  EXPECT_EQ(q.Name, "default");
  EXPECT_EQ(q.MemoryLimit, 10240);
  // Negative numbers must survive decoding, so the member has to be signed.
  EXPECT_EQ(q.InstanceMemoryLimit, -1);
  EXPECT_EQ(q.TotalRoutes, 1000);
  EXPECT_EQ(q.TotalServices, 100);
  EXPECT_TRUE(q.NonBasicServicesAllowed);
  EXPECT_EQ(c.Spacefields.GUID, "space-guid");
  EXPECT_EQ(c.Spacefields.Name, "dev");
  EXPECT_TRUE(c.Spacefields.AllowSSH);
  EXPECT_TRUE(c.SslDisabled);
  EXPECT_EQ(c.AsyncTimeout, 15);
  EXPECT_EQ(c.Trace, "false");
  EXPECT_EQ(c.ColorEnabled, "true");
  EXPECT_EQ(c.Locale, "de-DE");
  // Fatal on purpose: with fewer than two entries the indexing below would read past the end.
  ASSERT_EQ(c.PluginRepos.size(), 2u);
  EXPECT_EQ(c.PluginRepos[0].Name, "CF-Community");
  EXPECT_EQ(c.PluginRepos[0].URL, "https://plugins.example.com");
  EXPECT_EQ(c.PluginRepos[1].Name, "other");
  // The second entry has no "Url" key, and a missing key leaves the member empty without a
  // warning.
  EXPECT_EQ(c.PluginRepos[1].URL, "");
  EXPECT_EQ(c.MinCliVersion, "6.0.0");
  EXPECT_EQ(c.MinRecommendedCliVersion, "6.1.0");
}

TEST_F(UtilTest, MalformedCFConfigWarnsOnceAndLeavesTheRecordEmpty) {
  // The text breaks off after the comma. RefreshToken was complete by then, yet it stays empty
  // below: a text that fails to parse fills no member at all.
  writeFile(home_ + "/.cf/config.json", "{\"RefreshToken\": \"r\",");
  vc::Config c = vc::GetCFConfig();
  EXPECT_EQ(c.RefreshToken, "");
  EXPECT_NE(out_.str(), "");
  EXPECT_EQ(countLines(out_.str()), "1") << out_.str();
}

// A bad member is skipped by itself, also inside a nested record: Guid is the number 7 and stays
// empty, while Name beside it is still read. AsyncTimeout comes first in the text, yet the one
// warning names OrganizationFields.
TEST_F(UtilTest, WrongKindOfMemberWarnsAndKeepsTheRest) {
  writeFile(home_ + "/.cf/config.json",
            R"({"AsyncTimeout": "soon", "RefreshToken": "r", "Locale": null,
                "SpaceFields": {"Guid": 7, "Name": "dev"}, "OrganizationFields": []})");
  vc::Config c = vc::GetCFConfig();
  EXPECT_EQ(c.RefreshToken, "r");
  EXPECT_EQ(c.AsyncTimeout, 0);
  EXPECT_EQ(c.Locale, "");
  EXPECT_EQ(c.Spacefields.Name, "dev");
  EXPECT_EQ(c.Spacefields.GUID, "");
  // only the first problem, in record order, is shown
  EXPECT_THAT(out_.str(), HasSubstr("OrganizationFields"));
  EXPECT_EQ(countLines(out_.str()), "1") << out_.str();
}

TEST_F(UtilTest, UnreadableCFConfigWarnsAndContinues) {
  fs::create_directories(home_ + "/.cf/config.json");  // a directory cannot be read as a file
  vc::Config c = vc::GetCFConfig();
  EXPECT_EQ(c.RefreshToken, "");
  // Only the path is checked here, not the wording of the error.
  EXPECT_THAT(out_.str(), HasSubstr(home_ + "/.cf/config.json"));
  EXPECT_EQ(countLines(out_.str()), "1") << out_.str();
}

// ---- plugin settings through the context ----

class FakeConfig : public kestrix::plugin::PluginConfig {
 public:
  // Get reads from here and a successful Set writes here, so a value set by the code can be read
  // back. Tests also fill it directly to plant odd values.
  std::map<std::string, nlohmann::json> data;
  // Every attempted Set in call order, including those that fail and those that repeat a key.
  std::vector<std::pair<std::string, nlohmann::json>> sets;
  bool failSet = false;
  bool failGet = false;

  // A missing key and failGet give the same error, so a test can make a stored value unreadable
  // without removing it.
  kestrix::Result<nlohmann::json> Get(const std::string& path) override {
    auto it = data.find(path);
    if (failGet || it == data.end())
      return {{}, kestrix::Error("Failed to get the value of '" + path + "' - path not found")};
    return {it->second, {}};
  }
  // The number and bool getters ignore data and report an error, so code that used them for a
  // stored setting would not get its value.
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
  // Goes through Get, so failGet and missing keys apply here as well. A stored 42 is not converted
  // to text: the caller gets the default together with an error.
  kestrix::Result<std::string> GetStringWithDefault(const std::string& path, const std::string& d) override {
    auto r = Get(path);
    if (r.err) return {d, r.err};
    if (!r.value.is_string()) return {d, kestrix::Error("unexpected type")};
    return {r.value.get<std::string>(), {}};
  }
  bool IsNotExist(const kestrix::Error&) override { return false; }
  kestrix::Error Set(const std::string& path, const nlohmann::json& value) override {
    // Recorded before the failure check, so that tests can count attempts that did not succeed. On
    // failure data stays as it was.
    sets.emplace_back(path, value);
    if (failSet) return kestrix::Error("Failed to set the value of '" + path + "' -  disk full");
    data[path] = value;
    return {};
  }
};

// Only PluginConfig returns something of substance; the rest are empty answers needed to make the
// class concrete. Settings travel from the command through this context to whatever store points
// at.
class FakeContext : public kestrix::plugin::PluginContext {
 public:
  FakeConfig config;
  // Not owned. It starts at the member config, and a test may point it at another store that must
  // outlive its use. A copied context would still point at the config of the original.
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
  void SetUp() override {
    // The override replaces the base version, so it must be called explicitly or the temporary
    // HOME, the captured output and the logger would be missing.
    UtilTest::SetUp();
    cmd_.context = &ctx_;
    // The registry derived from this host is "registry.example.com".
    cmd_.vxsHost = "https://containers-api.example.com";
  }
  // Declared before cmd_, which keeps a pointer to it, so it is destroyed after cmd_.
  FakeContext ctx_;
  vc::MultiCmd cmd_;
};

TEST_F(SettingsTest, SetConfigWritesTheSevenSettingsInOrder) {
  // The argument ends up only in "reg_host"; the other six values are fixed. The comparison below
  // includes the order of the calls.
  cmd_.setConfig("registry.example.com");
  using P = std::pair<std::string, nlohmann::json>;
  EXPECT_EQ(ctx_.config.sets, (std::vector<P>{{"docker_path", "docker"},
                                              {"os_tenant", ""},
                                              {"cf_path", "cf"},
                                              {"os_user", ""},
                                              {"api_key", ""},
                                              {"reg_host", "registry.example.com"},
                                              {"prog_name", "vc"}}));
  // Empty settings have to be stored as empty strings, not as null.
  for (const auto& [key, value] : ctx_.config.sets) EXPECT_TRUE(value.is_string()) << key;
}

TEST_F(SettingsTest, GetConfigAfterSetConfigReturnsTheAddressAndTheTraceVariable) {
  // This address equals the one derived from vxsHost, so the first member alone cannot show where
  // it came from. The second can: a stored address comes with the value of KESTRIX_TRACE, a
  // derived one with "false".
  cmd_.setConfig("registry.example.com");
  {
    ScopedEnv trace("KESTRIX_TRACE", nullptr);
    EXPECT_EQ(cmd_.getConfig(), std::make_pair(std::string("registry.example.com"), std::string("")));
  }
  {
    ScopedEnv trace("KESTRIX_TRACE", "true");
    EXPECT_EQ(cmd_.getConfig(), std::make_pair(std::string("registry.example.com"), std::string("true")));
  }
}

TEST_F(SettingsTest, GetConfigWithoutSettingDerivesTheRegistryFromTheServiceHost) {
  ScopedEnv trace("KESTRIX_TRACE", "true");  // not consulted on this path
  EXPECT_EQ(cmd_.getConfig(), std::make_pair(std::string("registry.example.com"), std::string("false")));

  // The path is dropped at the first slash after the host, so the second "containers-api" in it
  // has no effect on the result.
  cmd_.vxsHost = "https://containers-api.a.example/://containers-api.b";
  EXPECT_EQ(cmd_.getConfig().first, "registry.a.example");

  // Without a leading "containers-api" there is nothing to replace, so "registry." is put in front
  // of the whole host.
  cmd_.vxsHost = "https://service.example.com";
  EXPECT_EQ(cmd_.getConfig().first, "registry.service.example.com");
}

// A registry is a host name with an optional port, whatever the service
// host's scheme: docker logs in to it and image names begin with it.
TEST(DerivedRegistryHost, IsAHostNameWithAnOptionalPortNeverAUrl) {
  // A leading "containers-api" becomes "registry" and whatever follows it stays, so
  // "containers-api-dev" turns into "registry-dev". Other hosts get "registry." in front. Scheme
  // and path go, but a port such as 9000 is kept.
  const std::pair<const char*, const char*> cases[] = {
      {"https://containers-api.example.com", "registry.example.com"},
      {"https://containers-api-dev.example.com", "registry-dev.example.com"},
      {"https://containers-api-prestage.example.com", "registry-prestage.example.com"},
      {"https://dev-test.vc.localhost", "registry.dev-test.vc.localhost"},
      {"http://containers-api.vc.localhost:9000", "registry.vc.localhost:9000"},
      {"http://127.0.0.1:8080", "registry.127.0.0.1:8080"},
      {"https://service.example.com/base/path", "registry.service.example.com"},
  };
  for (const auto& [service, registry] : cases) EXPECT_EQ(vc::derivedRegistryHost(service), registry) << service;
}

TEST_F(SettingsTest, EmptyWrongKindOrUnreadableSettingFallsBackToTheDerivedAddress) {
  const auto derived = std::make_pair(std::string("registry.example.com"), std::string("false"));
  // An empty stored address counts as not set, just like a missing key.
  ctx_.config.data["reg_host"] = "";
  EXPECT_EQ(cmd_.getConfig(), derived);
  ctx_.config.data["reg_host"] = 42;
  EXPECT_EQ(cmd_.getConfig(), derived);
  // A good address is stored before reads are made to fail, so the fallback below is due to the
  // failed read and not to the 42 left from the step before.
  ctx_.config.data["reg_host"] = "r.example";
  ctx_.config.failGet = true;
  EXPECT_EQ(cmd_.getConfig(), derived);
}

TEST_F(SettingsTest, SetErrorsAreIgnoredAndEveryKeyIsStillTried) {
  ctx_.config.failSet = true;
  cmd_.setConfig("registry.example.com");
  // One failed write must not stop the loop of settings: all seven are attempted.
  EXPECT_EQ(ctx_.config.sets.size(), 7u);
  EXPECT_EQ(out_.str(), "");
  // Nothing reached the store, so getConfig takes the derived path, which "false" reveals.
  EXPECT_EQ(cmd_.getConfig().second, "false");
}

TEST_F(SettingsTest, SettingsSurviveInTheFileForTheNextCommand) {
  // The temporary HOME is new and this directory does not exist yet, so saving has to create it.
  const std::string file = home_ + "/.kestrix/plugins/vorlan-containers/config.json";
  {
    auto store = kestrix::plugin::NewPluginConfig(std::make_shared<kestrix::configuration::DiskPersistor>(file));
    // The store dies at the end of this block and leaves the pointer stale, so it must be set
    // again before cmd_ reads settings.
    ctx_.store = store.get();
    cmd_.setConfig("registry.example.com");
  }
  nlohmann::json saved = nlohmann::json::parse(std::ifstream(file));
  // JSON objects compare by content, so unlike the test of the seven calls this one does not
  // depend on the order of the keys.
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
  ScopedEnv trace("KESTRIX_TRACE", nullptr);
  // The empty second member proves that the address was read from the file; a derived one would
  // come with "false".
  EXPECT_EQ(cmd_.getConfig(), std::make_pair(std::string("registry.example.com"), std::string("")));
}

}  // namespace
