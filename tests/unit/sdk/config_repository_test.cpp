/*
 * Tests the repository's own host file, .kestrix/config.json, together with the directory helpers,
 * version comparison and domain extraction that go with it. Building a Repo only names the two
 * files; the first getter loads the host file, creating it with defaults if needed, and setters
 * write changes back. Load and save failures go to the handler, which collects them in errors. The
 * version and domain rules are checked through tables of cases.
 */
#include <gtest/gtest.h>

#include <thread>

#include "kestrix-cli-sdk/common/semver/semver.hpp"
#include "kestrix-cli-sdk/kestrix/configuration/config_helpers/helpers.hpp"
#include "kestrix-cli-sdk/kestrix/configuration/core_config/config_repository.hpp"
#include "temp_home.hpp"

namespace {

namespace core = kestrix::configuration::core_config;
namespace helpers = kestrix::configuration::config_helpers;
using nlohmann::json;
using sdk_test::ReadAll;
using sdk_test::WriteAll;

// The handler holds a pointer to this object, so a Repo must not be copied or moved while its
// repository is in use.
struct Repo {
  explicit Repo(const std::string& home) : hostFile(home + "/.kestrix/config.json"), cfFile(home + "/.cf/config.json") {
    repo = core::NewCoreConfigFromPath(cfFile, hostFile,
                                       [this](const kestrix::Error& e) { errors.push_back(e.message()); });
  }
  std::string hostFile, cfFile;
  std::vector<std::string> errors;
  std::shared_ptr<core::ReadWriter> repo;
};

TEST(ConfigHelpers, DirectoriesFollowHomeAndKestrixHome) {
  sdk_test::TempHome home;
  EXPECT_EQ(helpers::UserHomeDir(), home.path());
  EXPECT_EQ(helpers::ConfigDir(), home.path() + "/.kestrix");
  EXPECT_EQ(helpers::ConfigFilePath(), home.path() + "/.kestrix/config.json");
  EXPECT_EQ(helpers::PluginRepoDir(), home.path() + "/.kestrix/plugins");
  EXPECT_EQ(helpers::PluginDir("Vorlan-Containers"), home.path() + "/.kestrix/plugins/Vorlan-Containers");
  {
    sdk_test::ScopedEnv kx("KESTRIX_HOME", "/elsewhere");
    EXPECT_EQ(helpers::ConfigDir(), "/elsewhere/.kestrix");
  }
  // An empty KESTRIX_HOME counts as unset, so the directory falls back to the user's home instead
  // of becoming "/.kestrix".
  sdk_test::ScopedEnv empty("KESTRIX_HOME", "");
  EXPECT_EQ(helpers::ConfigDir(), home.path() + "/.kestrix");
}

TEST(ConfigHelpers, TmpDirCreatedAtInit) {
  sdk_test::TempHome home;
  ::umask(022);
  helpers::InitKestrixTmpDir();
  EXPECT_EQ(helpers::KestrixTmpDir(), home.path() + "/.kestrix/tmp");
  // The umask set above removes write permission for group and others, which fixes the expected
  // mode whatever mask the test runner started with.
  EXPECT_EQ(sdk_test::ModeOf(helpers::KestrixTmpDir()), 0755u);
}

TEST(ConfigRepository, FirstReadCreatesDefaultFile) {
  sdk_test::TempHome home;
  Repo r(home.path());
  EXPECT_FALSE(std::filesystem::exists(r.hostFile));  // nothing read yet
  auto repos = r.repo->PluginRepos();
  ASSERT_EQ(repos.size(), 1u);
  EXPECT_EQ(repos[0].Name, "Kestrix");
  EXPECT_EQ(repos[0].URL, core::DefaultPluginRepoURL());
  auto onDisk = nlohmann::ordered_json::parse(ReadAll(r.hostFile));
  EXPECT_EQ(onDisk["PluginRepos"][0]["Name"], "Kestrix");
  // ordered_json keeps the order found in the file, so begin() is the first key written; plain
  // json would sort the keys and hide the order.
  EXPECT_EQ(onDisk.begin().key(), "CLIInfoEndpoint");  // record order
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.repo->CLIInfoEndpoint(), core::DefaultCLIInfoEndpoint());
  EXPECT_EQ(r.repo->CLIDownloadPage(), core::DefaultCLIDownloadPage());
  EXPECT_FALSE(core::DefaultCLIInfoEndpoint().empty());
  EXPECT_EQ(r.repo->HTTPTimeout(), 0);
}

TEST(ConfigRepository, SettersSaveAndKeepUnknownKeys) {
  sdk_test::TempHome home;
  WriteAll(home.path() + "/.kestrix/config.json",
           R"({"Locale": "fr_FR", "HostOnly": {"x": [1, 2]}, "HTTPTimeout": 30})");
  Repo r(home.path());
  EXPECT_EQ(r.repo->Locale(), "fr_FR");
  EXPECT_EQ(r.repo->HTTPTimeout(), 30);
  r.repo->SetLocale("de_DE");
  // Trace is not in the file yet, so this checks that a setter can add a key, while SetLocale
  // replaces one.
  r.repo->SetTrace("true");
  r.repo->SetCLIInfoEndpoint("https://info.example");
  auto onDisk = json::parse(ReadAll(r.hostFile));
  EXPECT_EQ(onDisk["Locale"], "de_DE");
  EXPECT_EQ(onDisk["Trace"], "true");
  EXPECT_EQ(onDisk["HostOnly"], json::parse(R"({"x": [1, 2]})"));
  EXPECT_EQ(r.repo->CLIInfoEndpoint(), "https://info.example");
  Repo again(home.path());
  EXPECT_EQ(again.repo->Locale(), "de_DE");
  EXPECT_TRUE(r.errors.empty());
}

TEST(ConfigRepository, PluginRepoSetAndUnset) {
  sdk_test::TempHome home;
  Repo r(home.path());
  r.repo->SetPluginRepo({"Extra", "https://one.example"});
  r.repo->SetPluginRepo({"Extra", "https://two.example"});
  // Setting a repo appends without looking for the same name: the default Kestrix entry plus two
  // named Extra make three.
  ASSERT_EQ(r.repo->PluginRepos().size(), 3u);
  // Lookup ignores case and returns the first match; the second member of the pair tells whether
  // there was one.
  auto found = r.repo->PluginRepo("EXTRA");
  EXPECT_TRUE(found.second);
  EXPECT_EQ(found.first.URL, "https://one.example");
  // Removes only the first match, so the second Extra remains and moves to index 1. An unknown
  // name changes nothing.
  r.repo->UnSetPluginRepo("extra");
  auto repos = r.repo->PluginRepos();
  ASSERT_EQ(repos.size(), 2u);
  EXPECT_EQ(repos[1].URL, "https://two.example");
  r.repo->UnSetPluginRepo("absent");
  EXPECT_EQ(r.repo->PluginRepos().size(), 2u);
  EXPECT_FALSE(r.repo->PluginRepo("absent").second);
  // The temporary Repo lives until the end of this full expression, so its handler stays valid
  // during the call. Being new, it must read the list from disk.
  EXPECT_EQ(Repo(home.path()).repo->PluginRepos().size(), 2u);
}

TEST(ConfigRepository, InvalidHostFileGoesToHandlerAndIsNotSavedOver) {
  sdk_test::TempHome home;
  // Three ways to be invalid: broken syntax, a known key of the wrong type, and a root that is not
  // an object. Each pass needs a new Repo, as a loaded state belongs to its repository.
  for (const char* content : {"{broken", R"({"HTTPTimeout": "soon"})", "[]"}) {
    WriteAll(home.path() + "/.kestrix/config.json", content);
    Repo r(home.path());
    r.repo->Locale();
    ASSERT_EQ(r.errors.size(), 1u) << content;
    // Saving after a failed load reports again and must leave the file's bytes untouched.
    r.repo->SetLocale("en_US");
    EXPECT_EQ(r.errors.size(), 2u);
    EXPECT_EQ(ReadAll(r.hostFile), content);
  }
}

TEST(ConfigRepository, ThrowingHandlerPropagates) {
  sdk_test::TempHome home;
  WriteAll(home.path() + "/.kestrix/config.json", "{broken");
  auto repo = core::NewCoreConfigFromPath(home.path() + "/.cf/config.json", home.path() + "/.kestrix/config.json",
                                          [](const kestrix::Error& e) { throw std::runtime_error(e.message()); });
  // The handler's exception has to travel out through the getter. The second call shows that the
  // repository can still be used after the throw.
  EXPECT_THROW(repo->Locale(), std::runtime_error);
  EXPECT_THROW(repo->Trace(), std::runtime_error);  // still unreadable, still reported
}

// Eight threads race for the load that creates the defaults. Each must see exactly one plugin
// repo, neither an unfinished list nor a default added twice. The errors vector has no lock, so
// the test relies on the handler staying silent while the threads run, and reads it only after the
// joins.
TEST(ConfigRepository, ConcurrentFirstReadsLoadOnce) {
  sdk_test::TempHome home;
  Repo r(home.path());
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { EXPECT_EQ(r.repo->PluginRepos().size(), 1u); });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(r.errors.empty());
}

struct MinCase {
  const char* minimum;
  const char* version;
  bool expected;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the case in its
// output.
void PrintTo(const MinCase& c, std::ostream* os) { *os << std::string(c.minimum) + " <= " + c.version; }

class IsMinCLIVersion : public ::testing::TestWithParam<MinCase> {};

TEST_P(IsMinCLIVersion, Orders) {
  sdk_test::TempHome home;
  Repo r(home.path());
  // An empty minimum skips the setter, leaving the repository without one; any version then
  // passes, even "abc".
  if (*GetParam().minimum) r.repo->SetMinCLIVersion(GetParam().minimum);
  EXPECT_EQ(r.repo->IsMinCLIVersion(GetParam().version), GetParam().expected)
      << GetParam().minimum << " vs " << GetParam().version;
}

// With a minimum set, a version or minimum that does not parse gives false. A release ranks above
// its pre-releases, numeric identifiers rank below words, and they compare as numbers: beta.2 is
// below beta.11 because 2 < 11, though as text "2" sorts after "11". Build metadata is ignored, so
// "+build.2" satisfies "+build.1" and the reverse would too.
INSTANTIATE_TEST_SUITE_P(
    Table, IsMinCLIVersion,
    ::testing::Values(MinCase{"", "abc", true}, MinCase{"", "1.0.0", true}, MinCase{"0.4.0", "0.4.0", true},
                      MinCase{"0.4.0", "0.5.1", true}, MinCase{"0.4.0", "0.3.9", false}, MinCase{"0.4.0", "abc", false},
                      MinCase{"abc", "1.0.0", false}, MinCase{"0.4.0", "0.4", false}, MinCase{"0.4.0", "v0.4.0", false},
                      MinCase{"0.4.0", "00.4.0", false}, MinCase{"1.0.0", "1.0.0-rc.1", false},
                      MinCase{"1.0.0-rc.1", "1.0.0", true}, MinCase{"1.0.0-alpha", "1.0.0-alpha.1", true},
                      MinCase{"1.0.0-alpha.1", "1.0.0-alpha", false}, MinCase{"1.0.0-alpha.beta", "1.0.0-beta", true},
                      MinCase{"1.0.0-beta.2", "1.0.0-beta.11", true}, MinCase{"1.0.0-beta.11", "1.0.0-beta.2", false},
                      MinCase{"1.0.0-1", "1.0.0-alpha", true}, MinCase{"1.0.0-alpha", "1.0.0-1", false},
                      MinCase{"1.0.0+build.1", "1.0.0+build.2", true}, MinCase{"1.0.0", "1.0.0+zzz", true},
                      MinCase{"2.10.0", "2.9.99", false}, MinCase{"1.0.0", "1.0.0-01", false}));

TEST(Semver, ParsesParts) {
  auto v = kestrix::semver::Parse("1.2.3-rc.1+b.5");
  // Fatal on failure, because the lines below dereference v.
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Major, 1u);
  EXPECT_EQ(v->Patch, 3u);
  EXPECT_EQ(v->Pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->Build, (std::vector<std::string>{"b", "5"}));
  // Rejected are a wrong number of parts, a part that is not a plain number, an empty identifier
  // after "-", "+" or between dots, and "_" in an identifier.
  for (const char* bad :
       {"", "1", "1.2", "1.2.3.4", "1.2.x", "1.2.3-", "1.2.3+", "1.2.3-a..b", "-1.2.3", "1.2.3-a_b"}) {
    EXPECT_FALSE(kestrix::semver::Parse(bad)) << bad;
  }
}

struct DomainCase {
  const char* endpoint;
  const char* domain;
};

void PrintTo(const DomainCase& c, std::ostream* os) { *os << std::string("\"") + c.endpoint + "\""; }

class Domain : public ::testing::TestWithParam<DomainCase> {};

TEST_P(Domain, FromEndpoint) { EXPECT_EQ(core::DomainOf(GetParam().endpoint), GetParam().domain); }

INSTANTIATE_TEST_SUITE_P(Table, Domain,
                         ::testing::Values(DomainCase{"", ""}, DomainCase{"https://api.example.com", "example.com"},
                                           DomainCase{"https://api.eu.example.com/v2", "eu.example.com"},
                                           DomainCase{"https://api.example.com:8443", "example.com:8443"},
                                           DomainCase{"http://localhost", "localhost"},
                                           DomainCase{"http://localhost:9000/x", "localhost:9000"},
                                           DomainCase{"https://api.", "api."},
                                           DomainCase{"https://user@api.x.io", "x.io"},
                                           DomainCase{"api.example.com", ""}, DomainCase{"https://bad host", ""}));

// The domain comes from Target in the Cloud Foundry file, not from the host file.
TEST(ConfigRepository, DomainReadsTheCloudFoundryTarget) {
  sdk_test::TempHome home;
  WriteAll(home.path() + "/.cf/config.json", R"({"Target": "https://api.ng.example.net"})");
  Repo r(home.path());
  EXPECT_EQ(r.repo->Domain(), "ng.example.net");
}

}  // namespace
