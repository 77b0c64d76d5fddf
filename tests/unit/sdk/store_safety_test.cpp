// The configuration files under stress: links, modes, odd file kinds, two
// writers at once, and a writer killed at any moment.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "kestrix-cli-sdk/common/file_helpers/file_helpers.hpp"
#include "kestrix-cli-sdk/kestrix/configuration/cf_config/cf_config.hpp"
#include "kestrix-cli-sdk/kestrix/configuration/config_helpers/helpers.hpp"
#include "kestrix-cli-sdk/kestrix/configuration/persistor.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using kestrix::configuration::DiskPersistor;
using kestrix::configuration::cf_config::CFConfig;
using nlohmann::json;
using sdk_test::ModeOf;
using sdk_test::ReadAll;
using sdk_test::WriteAll;

// Every call makes its own persistor and configuration, so two calls on one path behave like two
// programs sharing a file. ADD_FAILURE records an error without leaving the callback.
std::shared_ptr<CFConfig> cfConfig(const std::string& path) {
  return std::make_shared<CFConfig>(std::make_shared<DiskPersistor>(path),
                                    [](const kestrix::Error& e) { ADD_FAILURE() << e.message(); });
}

TEST(StoreSafety, ALinkStaysALinkAndItsTargetIsReplaced) {
  sdk_test::TempHome home;
  fs::create_directories(home.path() + "/real");
  WriteAll(home.path() + "/real/config.json", "{}");
  fs::create_directories(home.path() + "/.cf");
  // A relative target is resolved from the link's own folder: "../real/config.json" seen from .cf
  // is the file under real.
  fs::create_symlink("../real/config.json", home.path() + "/.cf/config.json");
  DiskPersistor p(home.path() + "/.cf/config.json");
  ASSERT_FALSE(p.Save(json{{"k", 1}}));
  // Renaming a new file over the given path would turn the link into a plain file, so the save has
  // to resolve the link first.
  EXPECT_TRUE(fs::is_symlink(home.path() + "/.cf/config.json"));
  EXPECT_EQ(json::parse(ReadAll(home.path() + "/real/config.json")), (json{{"k", 1}}));
}

TEST(StoreSafety, ADanglingLinkIsWrittenThroughOnlyWhenItsFolderExists) {
  sdk_test::TempHome home;
  fs::create_directories(home.path() + "/plugin");
  const std::string link = home.path() + "/plugin/config.json";
  struct Case {
    const char* name;
    std::string target;  // as written in the link
    std::string made;    // the folder the old code made and this one must not
  } cases[] = {
      {"absolute, two folders missing", home.path() + "/gone/deeper/config.json", home.path() + "/gone"},
      {"relative, one folder missing", "../missing/config.json", home.path() + "/missing"},
  };
  for (const auto& c : cases) {
    // Removes the link itself, not what it points to. On the first pass there is nothing to
    // remove, which fs::remove reports by returning false.
    fs::remove(link);
    fs::create_symlink(c.target, link);
    DiskPersistor store(link);
    kestrix::Error err = store.Save(json{{"reg_host", "r"}});
    ASSERT_TRUE(err) << c.name;
    EXPECT_NE(err.message().find(link + " is a symbolic link to "), std::string::npos) << err.message();
    EXPECT_NE(err.message().find("whose folder does not exist"), std::string::npos) << err.message();
    // Refusing is not enough: the missing folder must not be left behind, and the link must
    // survive.
    EXPECT_FALSE(fs::exists(c.made)) << c.name;
    EXPECT_TRUE(fs::is_symlink(link)) << c.name;
    // The same through an update, which reads first.
    EXPECT_TRUE(store.Update([](json& j) {
      j["a"] = 1;
      return kestrix::Error();
    })) << c.name;
    EXPECT_FALSE(fs::exists(c.made)) << c.name;
  }
  // A dangling link into a folder that exists is written through and stays a link.
  fs::create_directories(home.path() + "/missing");
  // The link is still the one from the last case, pointing to ../missing/config.json, so creating
  // that folder is all it takes for the save to succeed.
  DiskPersistor store(link);
  ASSERT_FALSE(store.Save(json{{"reg_host", "r"}}));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(json::parse(ReadAll(home.path() + "/missing/config.json")), (json{{"reg_host", "r"}}));
  // A plain missing file still gets its folders.
  DiskPersistor fresh(home.path() + "/new/plugin/config.json");
  EXPECT_FALSE(fresh.Save(json::object()));
  EXPECT_TRUE(fs::is_regular_file(home.path() + "/new/plugin/config.json"));
}

TEST(StoreSafety, AnExistingFileKeepsItsOwnersModeAndANewOneIs0600) {
  sdk_test::TempHome home;
  std::string path = home.path() + "/config.json";
  DiskPersistor p(path);
  ASSERT_FALSE(p.Save(json::object()));
  EXPECT_EQ(ModeOf(path), 0600u);
  ::chmod(path.c_str(), 0400);
  // A file its owner may only read must still be saved, and must come out at 0400, not 0600. The
  // 0700 case below shows that an execute bit is kept too.
  ASSERT_FALSE(p.Save(json{{"k", 1}}));
  EXPECT_EQ(ModeOf(path), 0400u);
  ::chmod(path.c_str(), 0700);
  ASSERT_FALSE(p.Save(json{{"k", 2}}));
  EXPECT_EQ(ModeOf(path), 0700u);
}

TEST(StoreSafety, OnlyRegularFilesOfABoundedSizeAreRead) {
  sdk_test::TempHome home;
  std::string fifo = home.path() + "/fifo.json";
  // Opening a FIFO for reading normally blocks until a writer appears, so a careless load would
  // hang here instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string zero = home.path() + "/zero.json";
  // /dev/zero has no end, so reading it without a limit would not finish. The link also shows that
  // the kind of the target counts, not that of the link.
  fs::create_symlink("/dev/zero", zero);
  std::string big = home.path() + "/big.json";
  // One byte above the limit is the smallest size that must be refused.
  WriteAll(big, std::string(kestrix::file_helpers::kMaxReadBytes + 1, ' '));
  for (const std::string& path : {fifo, zero, big, home.path()}) {
    json target;
    kestrix::Error err = DiskPersistor(path).Load(target);
    ASSERT_TRUE(err) << path;
    EXPECT_NE(err.message().find(path), std::string::npos) << err.message();
    // A refused file must not pass for a missing one, since a missing file is something a save may
    // create.
    EXPECT_FALSE(DiskPersistor(path).IsNotExist(err)) << path;
  }
}

TEST(StoreSafety, LeftoversOfAKilledWriterAreRemovedOnTheNextSave) {
  sdk_test::TempHome home;
  std::string path = home.path() + "/config.json";
  // A temporary file is named with a dot, the file's name, ".tmp." and six characters. The one for
  // other.json does not match config.json and must stay, as it may belong to another file's save.
  WriteAll(home.path() + "/.config.json.tmp.AbC123", "{\"half");
  WriteAll(home.path() + "/.other.json.tmp.AbC123", "not ours");
  ASSERT_FALSE(DiskPersistor(path).Save(json::object()));
  EXPECT_FALSE(fs::exists(home.path() + "/.config.json.tmp.AbC123"));
  EXPECT_TRUE(fs::exists(home.path() + "/.other.json.tmp.AbC123"));
}

TEST(StoreSafety, TwoWritersKeepEachOthersChanges) {
  sdk_test::TempHome home;
  std::string path = home.path() + "/.cf/config.json";
  fs::create_directories(home.path() + "/.cf");
  WriteAll(path, R"({"Target":"https://api.one","Unknown":{"kept":true}})");
  auto a = cfConfig(path);
  auto b = cfConfig(path);
  EXPECT_EQ(a->APIEndpoint(), "https://api.one");  // both read before either writes
  EXPECT_EQ(b->APIEndpoint(), "https://api.one");
  // From here on both cached copies go stale. b has not seen the tokens when it saves its space,
  // and a has not seen the space when it saves the endpoint, so a save that wrote back its whole
  // cached copy would lose the other's change.
  a->SetTokens("bearer A1", "R1");
  b->SetSpaceFields({"space-2", "dev", false});
  a->SetAPIEndpoint("https://api.two");
  json file = json::parse(ReadAll(path));
  EXPECT_EQ(file["AccessToken"], "bearer A1");
  EXPECT_EQ(file["RefreshToken"], "R1");
  EXPECT_EQ(file["SpaceFields"]["Guid"], "space-2");
  EXPECT_EQ(file["Target"], "https://api.two");
  EXPECT_EQ(file["Unknown"], (json{{"kept", true}}));
}

TEST(StoreSafety, NoHomeVariableMeansTheAccountsHomeNeverTheCurrentFolder) {
  // Without HOME, an empty result would turn derived paths into relative ones, so the fallback
  // must be an absolute folder.
  sdk_test::ScopedEnv noHome("HOME", nullptr);
  std::string home = kestrix::configuration::config_helpers::UserHomeDir();
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(home[0], '/');
  EXPECT_NE(home, fs::current_path().string());
}

// A child saves the token pair over and over; it is killed at random
// moments. After every kill the file holds a whole JSON document whose two
// tokens belong together.
TEST(StoreSafety, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
  sdk_test::TempHome home;
  std::string path = home.path() + "/.cf/config.json";
  fs::create_directories(home.path() + "/.cf");
  WriteAll(path, R"({"Target":"https://api.example","AccessToken":"bearer A0","RefreshToken":"R0"})");
  // The fixed seed repeats the same delays on every run, though where a kill lands still depends
  // on scheduling.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delayUs(0, 3000);
  // The loop ends after 300 kills or 30 seconds, whichever comes first; the final check asks for
  // at least 50, so a slow machine cannot pass with hardly any.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int kills = 0;
  for (; kills < 300 && std::chrono::steady_clock::now() < deadline; ++kills) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // _exit skips destructors and exit handlers, so the child cannot remove the home the parent
      // still uses. It also makes WIFSIGNALED false, which fails the test in the parent.
      CFConfig cf(std::make_shared<DiskPersistor>(path), [](const kestrix::Error&) { _exit(3); });
      for (unsigned n = 1;; ++n) {
        // Process id and counter make each pair unique, so an access token from one save cannot
        // match a refresh token from another.
        std::string id = std::to_string(::getpid()) + "-" + std::to_string(n);
        cf.SetTokens("bearer A" + id, "R" + id);
      }
    }
    // With a delay near zero the child may die before its first save; the file left by the
    // previous round must then still be whole.
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own: " << status;

    // With exceptions switched off, a parse error gives a discarded value, which lets the next
    // check print the broken text.
    json file = json::parse(ReadAll(path), nullptr, false);
    ASSERT_FALSE(file.is_discarded()) << "after kill " << kills << ": " << ReadAll(path);
    std::string access = file.value("AccessToken", ""), refresh = file.value("RefreshToken", "");
    // Cutting "bearer A" and "R" leaves the shared id: the starting pair "bearer A0" and "R0" both
    // give "0".
    ASSERT_EQ(access.substr(std::string("bearer A").size()), refresh.substr(1)) << access << " / " << refresh;
    ASSERT_EQ(file["Target"], "https://api.example");
  }
  EXPECT_GE(kills, 50);
}

}  // namespace
