/*
 * Covers the completion of names on the command line: finding which kind of name the typed words
 * ask for, deciding which names are fit to offer, and keeping them in a private file cache. A
 * lookup goes through the cache in a fixed order: Begin leaves a marker, then Store writes the
 * names or Failed keeps the marker, and Forget drops both. A wrapper around the service drops
 * cached names after a confirmed change. Times are passed in as arguments, so expiry is tested
 * without waiting.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "containers-plugin/core/command_table.hpp"
#include "containers-plugin/core/complete_names.hpp"
#include "containers-plugin/core/kx_catalogue.hpp"
#include "containers-plugin/core/name_cache.hpp"

namespace {

namespace fs = std::filesystem;
using vc::NameKind;
using Clock = std::chrono::system_clock;

// The last word is the one being typed, and an empty one means the cursor stands after a blank.
// Position counts: group-inspect takes a single name, so after web nothing more is offered, while
// group-remove takes several. An option's value is no position: in group-update --min 1 the 1
// belongs to --min, so the next word is still the group.
TEST(WantedName, ByCommandPositionAndOption) {
  using K = NameKind;
  struct Case {
    std::vector<std::string> words;  // the last is being typed
    NameKind kind;
  } cases[] = {
      {{"group-inspect", ""}, K::Group},
      {{"group-inspect", "we"}, K::Group},
      {{"group", "inspect", "we"}, K::Group},   // the two-word form
      {{"group-inspect", "web", ""}, K::None},  // it takes one name
      {{"group-remove", "web", "db", ""}, K::Group},
      {{"group-remove", "--force", ""}, K::Group},
      {{"group-remove", "-"}, K::None},  // an option is being typed
      {{"group-update", "--min", "1", ""}, K::Group},
      {{"group-update", "--min", ""}, K::None},  // the option's value
      {{"group-update", "--min=1", ""}, K::Group},
      {{"route-map", "-n", "www", "-d", "example.org", ""}, K::Group},
      {{"group-create", "--name", "web", "--volume", ""}, K::Volume},
      {{"group", "create", "-v", ""}, K::Volume},
      {{"group-create", "-v", ""}, K::None},  // the verbose switch, as the dispatcher reads it
      // Every spelling the option parser reads as the volume option.
      {{"group-create", "--name", "web", "-v", ""}, K::Volume},
      {{"group-create", "--name", "web", "-volume", "d"}, K::Volume},
      {{"group-create", "--name", "web", "--v", ""}, K::Volume},
      {{"group-create", "--name=web", "-v", "d"}, K::Volume},
      {{"group-create", "--volume=d"}, K::Volume},
      {{"group-create", "--name", "web", "-v="}, K::Volume},
      {{"group-create", "--name=we"}, K::None},
      {{"group-create", "--env-file", ""}, K::None},           // a file, which the shell completes
      {{"group", "-v", "create", "--volume", ""}, K::Volume},  // the verbose switch before the second word
      {{"group-create", "--name", ""}, K::None},
      {{"group-create", "--name", "web", ""}, K::None},  // the image
      {{"volume-create", "data", ""}, K::FileSystem},
      {{"volume-create", ""}, K::None},  // a new name
      {{"volume-fs-inspect", ""}, K::FileSystem},
      {{"volume", "fs-remove", "f"}, K::FileSystem},
      {{"volume-space-add", ""}, K::Volume},
      {{"volume-space-add", "data", ""}, K::None},  // a space
      {{"ip-release", "10.0.0.1", ""}, K::IPAddress},
      {{"ip-bind", ""}, K::IPAddress},
      {{"ip-bind", "10.0.0.1", ""}, K::None},  // a container
      {{"service-bind", ""}, K::Group},
      {{"wait-status", ""}, K::Group},
      {{"group", ""}, K::None},  // the second word of the command
      {{"groups", ""}, K::None},
      {{"ps", ""}, K::None},
      {{"gr"}, K::None},
      {{}, K::None},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& w : c.words) shown += "[" + w + "]";
    EXPECT_EQ(vc::WantedName(c.words), c.kind) << shown;
  }
}

// In each row prefix and typed together give the last word back, so a name put after the prefix is
// again a whole word: --volume= and da make --volume=da.
TEST(WantedWord, TheValueAfterAnEqualsSignIsTypedAfterTheOptionsWord) {
  struct Case {
    std::vector<std::string> words;
    const char* prefix;
    const char* typed;
  } cases[] = {
      {{"group-create", "--volume=da"}, "--volume=", "da"},
      {{"group-create", "-v="}, "-v=", ""},
      {{"group-create", "--name", "web", "-v", "da"}, "", "da"},
      {{"group-inspect", "we"}, "", "we"},
  };
  for (const auto& c : cases) {
    const auto wanted = vc::WantedWord(c.words);
    EXPECT_EQ(wanted.prefix, c.prefix) << c.words.back();
    EXPECT_EQ(wanted.typed, c.typed) << c.words.back();
  }
}

TEST(WantedName, EveryNameTakingCommandIsAListedCommand) {
  const auto listed = vc::CommandNames();
  for (const auto& name : vc::NameTakingCommands()) {
    EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
  }
}

// The order of the kinds counts, since vectors are compared: unprovision must give groups,
// addresses, volumes and file systems in that order. Commands such as group-update, which add or
// remove no name, give an empty list.
TEST(KindsChangedBy, CreatorsAndRemoversOfEachKindAreListedCommands) {
  using K = NameKind;
  const auto listed = vc::CommandNames();
  struct Case {
    const char* command;
    std::vector<NameKind> kinds;
  } cases[] = {
      {"group-create", {K::Group}},
      {"group-remove", {K::Group}},
      {"ip-request", {K::IPAddress}},
      {"ip-release", {K::IPAddress}},
      {"volume-create", {K::Volume}},
      {"volume-remove", {K::Volume}},
      {"volume-fs-create", {K::FileSystem}},
      {"volume-fs-remove", {K::FileSystem}},
      {"unprovision", {K::Group, K::IPAddress, K::Volume, K::FileSystem}},
      {"group-update", {}},
      {"groups", {}},
      {"ip-bind", {}},
      {"route-map", {}},
  };
  for (const auto& c : cases) {
    // A misspelt command could give an empty list and so pass the rows that expect one; this check
    // rules that out.
    EXPECT_NE(std::find(listed.begin(), listed.end(), c.command), listed.end()) << c.command;
    EXPECT_EQ(vc::KindsChangedBy(c.command), c.kinds) << c.command;
  }
}

// Options are listed as pairs of command and option, commands as single words. cpi must stay out
// although it starts with cp, so a match by prefix would fail here.
TEST(FileTakingWords, TheEnvironmentFileAndDockersPaths) {
  const auto words = vc::FileTakingWords();
  EXPECT_NE(std::find(words.options.begin(), words.options.end(),
                      std::pair<std::string, std::string>{"group-create", "--env-file"}),
            words.options.end());
  for (const char* docker : {"build", "cp"})
    EXPECT_NE(std::find(words.commands.begin(), words.commands.end(), docker), words.commands.end()) << docker;
  // Containers, images and options: no paths.
  for (const char* other : {"group-create", "groups", "cpi", "ps", "logs", "rmi"})
    EXPECT_EQ(std::find(words.commands.begin(), words.commands.end(), other), words.commands.end()) << other;
}

// Answers every call with one status and records the methods it was asked.
class StatusService : public vc::Service {
 public:
  explicit StatusService(long code, bool answered = true) : code_(code), answered_(answered) {}
  vc::KeyPairFacts keyPair(const std::string&) override { return {}; }
  vc::ServiceAnswer call(const vc::ServiceRequest&, const vc::BodyPieces&) override { return answer(); }
  std::vector<vc::ServiceAnswer> callSideBySide(const std::vector<vc::ServiceRequest>& requests,
                                                const std::function<void(std::size_t)>&,
                                                const std::vector<vc::BodyPieces>&) override {
    // One answer for each request, the first then replaced by an empty one. Two requests with code
    // 200 therefore give one unanswered and one confirmed, the mixed outcome that must still count
    // as a change.
    std::vector<vc::ServiceAnswer> answers(requests.size(), answer());
    if (!answers.empty()) answers.front() = vc::ServiceAnswer{};  // one never answered
    return answers;
  }

 private:
  vc::ServiceAnswer answer() const {
    vc::ServiceAnswer a;
    a.answered = answered_;
    a.code = answered_ ? code_ : 0;
    return a;
  }
  long code_;
  bool answered_;
};

// The row has no function to run, so the word must be handled before the dispatcher would call it;
// being hidden keeps it out of CommandNames.
TEST(CompleteWord, IsAHiddenRowAnsweredBeforeDispatch) {
  const vc::CommandRow* row = vc::FindCommand(vc::kCompleteWord);
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->hidden);
  EXPECT_EQ(row->run, nullptr);
  const auto listed = vc::CommandNames();
  EXPECT_EQ(std::find(listed.begin(), listed.end(), std::string(vc::kCompleteWord)), listed.end());
}

// A name passes when it needs no quoting in a shell, is 1 to 255 bytes long and does not begin
// with a dash. Control characters and the accented letter are refused as well, while a dash
// further on is fine, as in a-.
TEST(CompletableName, OnlyWordsTheShellTakesAsTheyAre) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"web", true},
      {"web-1.prod_2", true},
      {"10.0.0.1", true},
      {"fe80::1", true},
      {"user@host+x", true},
      {"", false},
      {std::string(255, 'a'), true},
      {std::string(256, 'a'), false},
      {"a b", false},
      {"a\tb", false},
      {"\x1b[31mred", false},
      {"a\rb", false},
      {"$(rm -rf ~)", false},
      {"a;b", false},
      {"`x`", false},
      {"'q'", false},
      {"caf\xc3\xa9", false},
      {"a\x7f", false},
      {"*", false},
      // Read as options by the command it completes.
      {"-rf", false},
      {"--help", false},
      {"-", false},
      {"a-", true},
  };
  for (const auto& c : cases) EXPECT_EQ(vc::CompletableName(c.name), c.ok) << c.name;
}

TEST(NamesOfLines, DropsWhatIsNotANameAndStopsAtTheBound) {
  EXPECT_EQ(vc::NamesOfLines("web\ndb\n"), (std::vector<std::string>{"web", "db"}));
  // A bad line is dropped whole, not trimmed: web followed by a carriage return is lost. The
  // escape sequence and the blank line go too, and db counts although no newline ends it.
  EXPECT_EQ(vc::NamesOfLines("web\r\n\x1b]0;x\x07\n\ndb"), (std::vector<std::string>{"db"}));
  std::string many;
  for (std::size_t i = 0; i < vc::kMaxNames + 5; ++i) many += "n" + std::to_string(i) + "\n";
  const auto names = vc::NamesOfLines(many);
  ASSERT_EQ(names.size(), vc::kMaxNames);
  EXPECT_EQ(names.back(), "n" + std::to_string(vc::kMaxNames - 1));
}

// A relative or empty first path is passed over as if unset, so the result does not depend on the
// current folder. With no home either, the result is empty.
TEST(CacheHome, XdgWhenAbsoluteElseHome) {
  EXPECT_EQ(vc::CacheHome("/x/cache", "/home/u"), "/x/cache");
  EXPECT_EQ(vc::CacheHome("relative", "/home/u"), "/home/u/.cache");
  EXPECT_EQ(vc::CacheHome("", "/home/u"), "/home/u/.cache");
  EXPECT_EQ(vc::CacheHome(nullptr, "/home/u"), "/home/u/.cache");
  EXPECT_EQ(vc::CacheHome(nullptr, ""), "");
}

// Each test gets a root of its own. The cache folder lies two levels below it and is not created
// here, so Store and Begin have to make it themselves.
class NameCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vc-name-cache.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    folder = (root / "cache" / "vorlan-containers").string();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  static mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  fs::path root;
  std::string folder;
};

TEST_F(NameCacheTest, StoredNamesAreFreshForAMinuteInPrivateFiles) {
  const vc::NameCache cache(folder, "https://svc:8443/v3\nspace-1", "groups");
  EXPECT_FALSE(cache.Fresh(Clock::now()).has_value()) << "nothing stored yet";
  // The name with a blank is dropped on the way in, so the file holds web and db alone, one to a
  // line.
  ASSERT_TRUE(cache.Store({"web", "bad name", "db"}));
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(cache.path()), 0600u);
  std::ifstream in(cache.path());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "web\ndb\n");

  auto names = cache.Fresh(Clock::now());
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (std::vector<std::string>{"web", "db"}));
  // The limit lies between 59 and 61 seconds. The second of room keeps the time the test itself
  // takes from deciding the result.
  EXPECT_TRUE(cache.Fresh(Clock::now() + std::chrono::seconds(59)).has_value());
  EXPECT_FALSE(cache.Fresh(Clock::now() + std::chrono::seconds(61)).has_value());
  // Dated after now: a clock that was set back, or a file made to look fresh forever.
  EXPECT_FALSE(cache.Fresh(Clock::now() - std::chrono::seconds(10)).has_value());
}

// The caches share a folder, and b differs from a in the key, c in the kind. Storing through a
// must leave both others empty, or one space's names would be offered in another.
TEST_F(NameCacheTest, KeysAndKindsGetFilesOfTheirOwn) {
  const vc::NameCache a(folder, "https://svc:8443/v3\nspace-1", "groups");
  const vc::NameCache b(folder, "https://svc:8443/v3\nspace-2", "groups");
  const vc::NameCache c(folder, "https://svc:8443/v3\nspace-1", "volumes");
  EXPECT_NE(a.path(), b.path());
  EXPECT_NE(a.path(), c.path());
  ASSERT_TRUE(a.Store({"web"}));
  EXPECT_FALSE(b.Fresh(Clock::now()).has_value());
  EXPECT_FALSE(c.Fresh(Clock::now()).has_value());
  // The file name says nothing of the space or the service.
  EXPECT_EQ(a.path().find("space-1"), std::string::npos);
  EXPECT_EQ(a.path().find("svc"), std::string::npos);
}

TEST_F(NameCacheTest, AFolderOpenToOthersIsClosedFirst) {
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0777);
  const vc::NameCache cache(folder, "k", "ips");
  ASSERT_TRUE(cache.Store({"10.0.0.1"}));
  EXPECT_EQ(modeOf(folder), 0700u);
}

TEST_F(NameCacheTest, WhatIsNotAPlainFileOfBoundedSizeCountsAsAbsent) {
  const vc::NameCache cache(folder, "k", "groups");
  ASSERT_TRUE(cache.Store({"web"}));
  const std::string path = cache.path();

  // Too large.
  {
    std::ofstream out(path, std::ios::trunc);
    out << std::string(vc::kMaxCacheBytes + 1, 'a');
  }
  EXPECT_FALSE(cache.Fresh(Clock::now()).has_value());

  // A link to another file.
  fs::remove(path);
  const std::string other = (root / "elsewhere").string();
  std::ofstream(other) << "secret\n";
  fs::create_symlink(other, path);
  EXPECT_FALSE(cache.Fresh(Clock::now()).has_value());

  // A FIFO: no hang.
  fs::remove(path);
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
  // plain open would hang the test.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_FALSE(cache.Fresh(Clock::now()).has_value());

  // A folder.
  fs::remove(path);
  fs::create_directory(path);
  EXPECT_FALSE(cache.Fresh(Clock::now()).has_value());
}

TEST_F(NameCacheTest, HostileLinesAreDroppedNotShown) {
  const vc::NameCache cache(folder, "k", "groups");
  ASSERT_TRUE(cache.Store({"web"}));
  // Written past Store, so the filter on reading is tested by itself: the escape line and the line
  // with a blank go, web and db stay.
  std::ofstream(cache.path(), std::ios::trunc) << "web\n\x1b[2J\nrm -rf\ndb\n";
  auto names = cache.Fresh(Clock::now());
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (std::vector<std::string>{"web", "db"}));
}

TEST_F(NameCacheTest, AFailedLookupIsRememberedForTenSecondsInAPrivateMarker) {
  const vc::NameCache cache(folder, "k", "groups");
  EXPECT_FALSE(cache.RecentlyFailed(Clock::now()));
  // Begin leaves the marker before any answer is known. RecentlyFailed is true from then on, so a
  // lookup under way and a failed one look the same to other callers.
  auto lookup = cache.Begin();
  ASSERT_TRUE(lookup.has_value());
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(cache.markerPath()), 0600u);
  // Under way: another tab waits for nothing.
  EXPECT_TRUE(cache.RecentlyFailed(Clock::now()));
  cache.Failed();
  EXPECT_EQ(modeOf(cache.markerPath()), 0600u);
  // The failure holds for about 10 seconds: 9 is still recent, 11 is not, and a marker dated in
  // the future does not count.
  EXPECT_TRUE(cache.RecentlyFailed(Clock::now() + std::chrono::seconds(9)));
  EXPECT_FALSE(cache.RecentlyFailed(Clock::now() + std::chrono::seconds(11)));
  EXPECT_FALSE(cache.RecentlyFailed(Clock::now() - std::chrono::seconds(5))) << "dated after now";
  EXPECT_FALSE(cache.Fresh(Clock::now()).has_value()) << "a failure holds no names";
}

TEST_F(NameCacheTest, ALookupStoresItsNamesAndTakesItsMarkerAway) {
  const vc::NameCache cache(folder, "k", "groups");
  auto lookup = cache.Begin();
  ASSERT_TRUE(lookup.has_value());
  // Store is given the lookup from Begin and takes the marker away on success, so RecentlyFailed
  // turns false at once.
  ASSERT_TRUE(cache.Store({"web", "db"}, *lookup));
  EXPECT_FALSE(fs::exists(cache.markerPath()));
  EXPECT_FALSE(cache.RecentlyFailed(Clock::now()));
  EXPECT_EQ(cache.Fresh(Clock::now()), (std::vector<std::string>{"web", "db"}));
  EXPECT_EQ(modeOf(cache.path()), 0600u);
}

TEST_F(NameCacheTest, ForgetTakesNamesAndMarkerAndALookupFromBeforeStoresNothing) {
  const vc::NameCache cache(folder, "k", "groups");
  const vc::NameCache volumes(folder, "k", "volumes");
  ASSERT_TRUE(cache.Store({"web"}));
  ASSERT_TRUE(volumes.Store({"data"}));
  auto lookup = cache.Begin();
  ASSERT_TRUE(lookup.has_value());
  // Stands for a change made while a lookup is still running. The marker goes with the names,
  // which is how the lookup's own Store can tell that it came too late.
  cache.Forget();
  EXPECT_FALSE(cache.Fresh(Clock::now()).has_value());
  EXPECT_FALSE(cache.RecentlyFailed(Clock::now()));
  // Its names were asked for before the change: they may miss it.
  EXPECT_FALSE(cache.Store({"web"}, *lookup));
  EXPECT_FALSE(cache.Fresh(Clock::now()).has_value());
  // Another kind keeps its names.
  EXPECT_TRUE(volumes.Fresh(Clock::now()).has_value());
  // A later lookup's marker is not the one that was forgotten either.
  auto later = cache.Begin();
  ASSERT_TRUE(later.has_value());
  // A marker exists again here, but it belongs to the later lookup, so its mere presence must not
  // let the old one store. The refused Store must also leave that marker alone, or the next line
  // would fail.
  EXPECT_FALSE(cache.Store({"web"}, *lookup));
  EXPECT_TRUE(cache.Store({"web", "api"}, *later));
}

TEST_F(NameCacheTest, AMarkerThatIsNoFileOfOursCountsAsAbsent) {
  const vc::NameCache cache(folder, "k", "groups");
  ASSERT_TRUE(cache.Store({"web"}));
  // The marker path is first a FIFO, then a link to a fresh file; following the link would report
  // a recent failure.
  ASSERT_EQ(::mkfifo(cache.markerPath().c_str(), 0600), 0);
  EXPECT_FALSE(cache.RecentlyFailed(Clock::now())) << "a FIFO: no hang, no failure";
  fs::remove(cache.markerPath());
  const std::string other = (root / "elsewhere").string();
  std::ofstream(other) << "";
  fs::create_symlink(other, cache.markerPath());
  EXPECT_FALSE(cache.RecentlyFailed(Clock::now()));
}

TEST_F(NameCacheTest, ConfirmedChangesForgetTheirKindsOthersKeepThem) {
  // The wrapper is given the cache home and the caches the folder below it, so the test passes
  // only when both arrive at the same files.
  const std::string home = (root / "cache").string();
  struct Case {
    const char* what;
    const char* method;
    long code;
    bool answered;
    bool sideBySide;
    bool forgotten;
  } cases[] = {
      {"created", "POST", 201, true, false, true},
      {"removed", "DELETE", 204, true, false, true},
      {"some removed side by side", "DELETE", 200, true, true, true},
      {"a listing", "GET", 200, true, false, false},
      {"refused", "POST", 500, true, false, false},
      {"not found", "DELETE", 404, true, false, false},
      {"no answer", "POST", 0, false, false, false},
  };
  // Each row stores afresh, since a row that forgets leaves no groups for the next. One of the
  // other caches differs from groups in kind and one in key, and both must survive in every row.
  for (const auto& c : cases) {
    const vc::NameCache groups(folder, "key", "groups");
    const vc::NameCache ips(folder, "key", "ips");
    const vc::NameCache otherSpace(folder, "other", "groups");
    ASSERT_TRUE(groups.Store({"web"}));
    ASSERT_TRUE(ips.Store({"10.0.0.1"}));
    ASSERT_TRUE(otherSpace.Store({"db"}));
    StatusService inner(c.code, c.answered);
    // The wrapper passes calls on to inner and judges the answer. In these rows a POST or DELETE
    // answered with 200, 201 or 204 drops the names of the given kind; a GET, a 404, a 500 or no
    // answer keeps them.
    vc::ForgetNamesOnChange service(inner, home, "key", {NameKind::Group});
    vc::ServiceRequest request;
    request.method = c.method;
    if (c.sideBySide) {
      service.callSideBySide({request, request});
    } else {
      service.call(request);
    }
    EXPECT_EQ(groups.Fresh(Clock::now()).has_value(), !c.forgotten) << c.what;
    EXPECT_TRUE(ips.Fresh(Clock::now()).has_value()) << c.what;
    EXPECT_TRUE(otherSpace.Fresh(Clock::now()).has_value()) << c.what;
  }
}

TEST_F(NameCacheTest, NoCacheWithoutAFolder) {
  const vc::NameCache cache("", "k", "groups");
  EXPECT_FALSE(cache.Store({"web"}));
  EXPECT_FALSE(cache.Fresh(Clock::now()).has_value());
  EXPECT_FALSE(cache.Begin().has_value());
  EXPECT_FALSE(cache.RecentlyFailed(Clock::now()));
  // There is no result to compare: the call must simply return with no folder to work in.
  cache.Forget();
}

}  // namespace
