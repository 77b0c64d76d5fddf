// The hidden word the completion scripts call, --version and the line that
// suggests command words, through the built executable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "e2e/support/sandbox_home.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::TempHome;

// Runs the hidden completion word through the executable against a sandbox service that holds the
// groups web, worker and db. The tests look at both ends of a completion: the candidates printed,
// and whether the service had to be asked for them. groupListings() counts the requests,
// cacheFile() finds what a run left on disk, and tests change that file's content or time between
// two runs. The members are public because the plain functions in the Failure table work on a
// Complete reference from outside the class.
class Complete : public ::testing::Test {
 public:
  void SetUp() override {
    sb = e2e::startSandbox(home, /*devMode=*/true);
    sb->addGroup("web");
    sb->addGroup("worker");
    sb->addGroup("db");
  }
  // The caller gives the words typed so far, and the last one is the word being completed: "" is a
  // tab after a space, "w" a tab after that letter. VC_DEV is set here and replaces a caller's
  // value; tests that call home.run() directly against the sandbox pass it themselves.
  e2e::RunResult complete(std::vector<std::string> words, std::map<std::string, std::string> env = {}) {
    words.insert(words.begin(), "__complete");
    env["VC_DEV"] = "true";
    return home.run(words, env);
  }
  // The evidence for the cache: a completion answered from disk leaves this number as it was, one
  // that goes to the service raises it.
  std::size_t groupListings() const { return sb->requests("GET", "/v3/containers/groups").size(); }
  // The place used when XDG_CACHE_HOME is not set; the XDG test relies on this folder staying
  // absent.
  fs::path cacheFolder() const { return home.path() / ".cache" / "vorlan-containers"; }
  // The one cache file of a kind ("groups"), or an empty path.
  fs::path cacheFile(const std::string& kind) const {
    fs::path found;
    std::error_code ec;
    // With the error code a folder that does not exist gives an empty loop instead of an
    // exception, so the caller gets an empty path and can assert on it. The extension includes its
    // dot, hence "." + kind.
    for (const auto& e : fs::directory_iterator(cacheFolder(), ec))
      if (e.path().extension() == "." + kind) found = e.path();
    return found;
  }
  // The order of the names is not part of what is tested, so lines are sorted before comparing.
  // Text after the last newline is kept unsorted at the end: "b\na\nx" becomes "a\nb\nx", so a
  // lost final newline still shows up as a difference.
  static std::string sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    // After the last newline find() fails before the step runs, which leaves at on the first
    // character behind that newline; the return below depends on it.
    for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
      lines.push_back(text.substr(at, nl - at));
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out + text.substr(at);
  }
  static unsigned modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // The mask drops the file type bits but keeps setuid, setgid and sticky, so 0600 means exactly
    // that. When stat() fails the expectation above has already recorded it, and the zeroed struct
    // yields 0.
    return st.st_mode & 07777;
  }

  // Declared before sb and therefore destroyed after it: the folder outlives the service that was
  // started with it.
  TempHome home;
  // Can become null during a test: some failure cases call reset() to stop the service.
  // groupListings() dereferences it and must not be called after that.
  std::unique_ptr<vcsandbox::Sandbox> sb;
};

TEST_F(Complete, GroupNamesFromTheServiceThenFromThePrivateCache) {
  auto r = complete({"group-inspect", ""});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(sortedLines(r.out), "db\nweb\nworker\n");
  // Exactly one listing for the first tab; the second tab below must leave the count here.
  EXPECT_EQ(groupListings(), 1u);

  const fs::path file = cacheFile("groups");
  ASSERT_FALSE(file.empty()) << "no cache file";
  // Group names are private to the user, so the modes are compared whole: 0700 for the folder and
  // 0600 for the file give nothing to group or others.
  EXPECT_EQ(modeOf(cacheFolder()), 0700u);
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(sortedLines(home.readFile(fs::relative(file, home.path()))), "db\nweb\nworker\n") << "names only";

  // Within the minute, in the two-word form and with a typed beginning: no request.
  auto again = complete({"group", "inspect", "w"});
  ASSERT_EQ(again.status, 0);
  // The typed "w" is applied to the cached names: of db, web and worker the last two remain.
  EXPECT_EQ(sortedLines(again.out), "web\nworker\n");
  EXPECT_EQ(groupListings(), 1u);
}

TEST_F(Complete, AnExpiredCacheIsFetchedAgain) {
  ASSERT_EQ(complete({"group-remove", ""}).status, 0);
  const fs::path file = cacheFile("groups");
  ASSERT_FALSE(file.empty());
  // Added after the cache was filled, so api can reach the output only through a second listing.
  sb->addGroup("api");
  // The age is taken from the file's modification time. Moving it back 61 seconds, one more than
  // the minute a cache lives, spares the test the wait.
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(61));

  // A name is already typed before the word being completed, so this also shows that later
  // arguments are completed. Of the four groups only api begins with "a".
  auto r = complete({"group-remove", "web", "a"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "api\n");
  EXPECT_EQ(groupListings(), 2u);
}

TEST_F(Complete, EachKindFromItsOwnListAndTheCacheUnderXdgCacheHome) {
  sb->addVolume("data");
  sb->addVolume("logs");
  sb->addFileSystem("fs1");
  sb->addIp("10.0.0.7");
  const std::map<std::string, std::string> xdg = {{"XDG_CACHE_HOME", (home.path() / "xdg").string()}};
  // The cases run in order and share one cache folder. They cover the one-word and two-word forms,
  // an option value, and a second argument of another kind: volume-create offers file systems
  // after the new volume's name. The commands groups and ps take no name, so nothing is offered
  // and the status is still 0.
  struct Case {
    std::vector<std::string> words;
    const char* out;
  } cases[] = {
      {{"volume-inspect", ""}, "data\nlogs\n"},
      {{"group-create", "--name", "x", "-v", "l"}, "logs\n"},
      {{"volume-fs-remove", ""}, "fs1\n"},
      {{"volume-create", "new", ""}, "fs1\n"},
      {{"ip-release", ""}, "10.0.0.7\n"},
      {{"ip", "bind", "10."}, "10.0.0.7\n"},
      {{"groups", ""}, ""},
      {{"ps", ""}, ""},
  };
  for (const auto& c : cases) {
    auto r = complete(c.words, xdg);
    EXPECT_EQ(r.status, 0) << c.words[0];
    EXPECT_EQ(sortedLines(r.out), c.out) << c.words[0];
    EXPECT_EQ(r.err, "") << c.words[0];
  }
  EXPECT_FALSE(fs::exists(cacheFolder())) << "XDG_CACHE_HOME names the place";
  EXPECT_TRUE(fs::exists(home.path() / "xdg" / "vorlan-containers"));
}

TEST_F(Complete, NamesAShellWouldActOnAreNeverOffered) {
  // The list mixes two usable names with an escape sequence, a command substitution, a name with a
  // newline, two that read as options, and a number. One bad entry must not spoil the rest. The
  // raw strings need their own delimiter because the text contains )" after "touch x", which would
  // end a plain one.
  sb->addOverride({.method = "GET",
                   .path = "/v3/containers/groups",
                   .status = 200,
                   .body = R"json([{"Name":"ok-1"},{"Name":"\u001b]0;title\u0007"},{"Name":"$(touch x)"},)json"
                           R"json({"Name":"a\nb"},{"Name":"-rf"},{"Name":"--help"},{"Name":"ok-2"},{"Name":5}])json"});
  auto r = complete({"group-inspect", ""});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ok-1\nok-2\n");
  // The file is checked as well as the output: unusable names are dropped before the cache is
  // written, not just when it is printed.
  EXPECT_EQ(home.readFile(fs::relative(cacheFile("groups"), home.path())), "ok-1\nok-2\n");
}

TEST_F(Complete, AHostileCacheFileShowsOnlyItsNames) {
  ASSERT_EQ(complete({"group-inspect", ""}).status, 0);
  const fs::path file = cacheFile("groups");
  ASSERT_FALSE(file.empty());
  // Rewriting the file gives it a fresh time, so the next tab reads it instead of asking the
  // service. The literal is split after \x9b because a hex escape takes in all hex digits that
  // follow, and "31" would become part of it.
  home.writeFile(fs::relative(file, home.path()),
                 "\x1b[2J\nweb\n$(id)\n\x9b"
                 "31m\n");
  auto r = complete({"group-inspect", ""});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "web\n");
  // Still one listing: web came from the altered file, and the lines that were dropped did not
  // cause a new request.
  EXPECT_EQ(groupListings(), 1u);
}

TEST_F(Complete, VolumesAfterEverySpellingOfTheVolumeOption) {
  sb->addVolume("data");
  sb->addVolume("logs");
  // With a space after the option, the candidates are bare names. With "=", option and value are
  // one word, so the candidate repeats the option text: "--volume=l" gives "--volume=logs". The
  // word "-v=" is completed even in second place, where a bare "-v" is the verbose switch.
  struct Case {
    std::vector<std::string> words;
    const char* out;
  } cases[] = {
      {{"group-create", "--name", "x", "-v", ""}, "data\nlogs\n"},
      {{"group", "create", "-v", "d"}, "data\n"},
      {{"group-create", "--name", "x", "-volume", "l"}, "logs\n"},
      {{"group-create", "--name", "x", "--v", "l"}, "logs\n"},
      {{"group-create", "--name=x", "--volume=l"}, "--volume=logs\n"},
      {{"group-create", "-v="}, "-v=data\n-v=logs\n"},
      // The second word is the verbose switch, as the dispatcher reads it: the image follows.
      {{"group-create", "-v", ""}, ""},
  };
  for (const auto& c : cases) {
    auto r = complete(c.words);
    EXPECT_EQ(r.status, 0) << c.words.back();
    // The message shows the last two words; indexing size() - 2 needs at least two words in a
    // case.
    EXPECT_EQ(sortedLines(r.out), c.out) << c.words[c.words.size() - 2] << " " << c.words.back();
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Complete, AFailedLookupIsRememberedForTenSecondsInAPrivateFile) {
  // Limited to one use, so the listing near the end of the test gets the real groups from the
  // sandbox.
  sb->addOverride({.method = "GET", .path = "/v3/containers/groups", .status = 500, .body = "boom\n", .times = 1});
  auto first = complete({"group-inspect", ""});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(groupListings(), 1u);

  // Taken before volumes are completed and kept for later, since the test goes on to change this
  // same file's time and then expects it gone.
  const fs::path marker = cacheFile("failed");
  ASSERT_FALSE(marker.empty()) << "no record of the failure";
  EXPECT_EQ(modeOf(marker), 0600u);
  // With no content to read, the age of the record can come only from its modification time, which
  // is what the test moves back further down.
  EXPECT_EQ(home.readFile(fs::relative(marker, home.path())), "") << "it holds nothing";

  // Within the ten seconds, in another form and another command of the kind: the service is not asked.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"group-inspect", "w"}, std::vector<std::string>{"group", "remove", ""}}) {
    auto again = complete(words);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "");
  }
  EXPECT_EQ(groupListings(), 1u);

  // Another kind is asked as usual.
  sb->addVolume("data");
  // The failure is recorded per kind: a broken group listing must not silence volumes.
  EXPECT_EQ(complete({"volume-inspect", ""}).out, "data\n");

  // Eleven seconds, one past the limit, so the next tab asks again and the count goes from 1 to 2.
  fs::last_write_time(marker, fs::file_time_type::clock::now() - std::chrono::seconds(11));
  auto later = complete({"group-inspect", ""});
  EXPECT_EQ(sortedLines(later.out), "db\nweb\nworker\n");
  EXPECT_EQ(groupListings(), 2u);
  EXPECT_FALSE(fs::exists(marker)) << "the names took the failure's place";
}

TEST_F(Complete, AServiceThatDoesNotAnswerCostsOneWaitNotOnePerTab) {
  // The override has no use limit, so a second request would be held as well and show up in
  // heldByOverrides().
  sb->addOverride({.method = "GET", .path = "/v3/containers/groups", .delay = std::chrono::seconds(60)});
  auto first = complete({"group-inspect", ""});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(first.err, "");
  // It gave up while the service still held its request.
  EXPECT_EQ(sb->heldByOverrides(), 1);
  const fs::path marker = cacheFile("failed");
  ASSERT_FALSE(marker.empty());
  EXPECT_EQ(modeOf(marker), 0600u);

  auto second = complete({"group-inspect", "w"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, "");
  // The marker left by the first tab answers the second one, so the held count stays at 1.
  EXPECT_EQ(sb->heldByOverrides(), 1) << "a second tab asked again";
}

// Each command that creates or removes a named thing, run through the
// executable: the kind's names are asked for again at the next tab.
struct Change {
  const char* what;
  std::vector<std::string> words;
  std::vector<std::string> completeWords;  // the tab that shows the change
  // The listing behind completeWords; its GET requests are counted before and after the change.
  const char* listPath;
  std::string before;  // the names offered before the change
  // An empty string and nullptr differ: "" demands that nothing is offered any more, while nullptr
  // just demands something other than before.
  const char* after;   // nullptr: other names than before (an address the service chose)
};

// Adds one volume, one file system and one address to the base fixture's groups, so that each kind
// has a known list to start from. The names match the before texts in the table and have to be
// changed together with them.
class CompleteAfterChange : public Complete, public ::testing::WithParamInterface<Change> {
 public:
  void SetUp() override {
    Complete::SetUp();
    sb->addVolume("data");
    sb->addFileSystem("fs1");
    sb->addIp("10.0.0.7");
  }
  std::size_t listings(const char* path) const { return sb->requests("GET", path).size(); }
};

TEST_P(CompleteAfterChange, TheKindIsForgottenOnceTheServiceConfirmed) {
  const Change& c = GetParam();
  // Fills the cache first. Without this the second tab would go to the service in any case and
  // prove nothing about forgetting.
  auto primed = complete(c.completeWords);
  ASSERT_EQ(sortedLines(primed.out), c.before);
  ASSERT_EQ(listings(c.listPath), 1u);

  // The change goes through the executable and not through sb: only the command can know that it
  // has to drop the cached names.
  auto ran = home.run(c.words, {{"VC_DEV", "true"}});
  ASSERT_EQ(ran.status, 0) << ran.out << ran.err;

  auto shown = complete(c.completeWords);
  EXPECT_EQ(shown.status, 0);
  if (c.after != nullptr) {
    EXPECT_EQ(sortedLines(shown.out), c.after);
  } else {
    EXPECT_NE(sortedLines(shown.out), c.before);
  }
  // Both tabs fall within the minute a cache lives, so the second listing can come only from the
  // cache having been dropped.
  EXPECT_EQ(listings(c.listPath), 2u);
}

// The lambda at the end turns what into the test's name, so those texts must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Commands, CompleteAfterChange,
    ::testing::Values(
        Change{"GroupCreate",
               {"group-create", "--name", "api", "img"},
               {"group-inspect", ""},
               "/v3/containers/groups",
               "db\nweb\nworker\n",
               "api\ndb\nweb\nworker\n"},
        Change{"GroupRemove",
               {"group-remove", "worker"},
               {"group-inspect", ""},
               "/v3/containers/groups",
               "db\nweb\nworker\n",
               "db\nweb\n"},
        Change{"IpRequest",
               {"ip-request", "-q"},
               {"ip-release", ""},
               "/v3/containers/floating-ips",
               "10.0.0.7\n",
               nullptr},
        Change{"IpRelease",
               {"ip-release", "10.0.0.7"},
               {"ip-release", ""},
               "/v3/containers/floating-ips",
               "10.0.0.7\n",
               ""},
        Change{"VolumeCreate",
               {"volume-create", "logs"},
               {"volume-remove", ""},
               "/v3/volumes/json",
               "data\n",
               "data\nlogs\n"},
        Change{"VolumeRemove", {"volume-remove", "data"}, {"volume-remove", ""}, "/v3/volumes/json", "data\n", ""},
        Change{"FileSystemCreate",
               {"volume-fs-create", "fs2", "20", "2"},
               {"volume-fs-remove", ""},
               "/v3/volumes/fs/json",
               "fs1\n",
               "fs1\nfs2\n"},
        Change{"FileSystemRemove",
               {"volume-fs-remove", "fs1"},
               {"volume-fs-remove", ""},
               "/v3/volumes/fs/json",
               "fs1\n",
               ""},
        Change{"Unprovision",
               {"unprovision", "-f"},
               {"group-inspect", ""},
               "/v3/containers/groups",
               "db\nweb\nworker\n",
               ""}),
    [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.what); });

TEST_F(Complete, AChangeTheServiceRefusedKeepsTheNames) {
  ASSERT_EQ(sortedLines(complete({"group-inspect", ""}).out), "db\nweb\nworker\n");
  // Only POST is overridden; GET on the same path still reaches the sandbox's own list.
  sb->addOverride({.method = "POST", .path = "/v3/containers/groups", .status = 500, .body = "no\n"});
  auto ran = home.run({"group-create", "--name", "api", "img"}, {{"VC_DEV", "true"}});
  ASSERT_EQ(ran.status, 1);
  ASSERT_EQ(sortedLines(complete({"group-inspect", ""}).out), "db\nweb\nworker\n");
  // The count shows that the names came from the kept cache; the output alone would look the same
  // after a new listing.
  EXPECT_EQ(groupListings(), 1u);
}

struct Failure {
  const char* what;
  // A plain function pointer, so the lambdas in the table cannot capture and get the fixture as
  // their argument.
  void (*arrange)(Complete& t);
};

class CompleteFailure : public Complete, public ::testing::WithParamInterface<Failure> {};

TEST_P(CompleteFailure, PrintsNothingAndEndsWithZero) {
  // Has to come before the completion and may stop the service, so nothing below touches sb.
  GetParam().arrange(*this);
  // With the trace on, which would print on standard output if it were let through.
  auto r = complete({"group-inspect", ""}, {{"KESTRIX_TRACE", "true"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// Leaves a damaged cache and no service to fall back on. The cache is first filled by a real run,
// which yields the right file name, and the service is stopped last for that reason. A null
// content puts a folder where the file was. The function returns void because the ASSERT macros
// need that; a failed one leaves this helper, not the calling test.
void cacheThenStop(Complete& t, const char* content) {
  auto& c = t;
  ASSERT_EQ(c.complete({"group-inspect", ""}).status, 0);
  const fs::path file = c.cacheFile("groups");
  ASSERT_FALSE(file.empty());
  if (content != nullptr) {
    c.home.writeFile(fs::relative(file, c.home.path()), content);
  } else {
    fs::remove(file);
    fs::create_directory(file);
  }
  c.sb.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompleteFailure,
    ::testing::Values(
        Failure{"NoSettings", [](Complete& t) { fs::remove_all(t.home.path() / ".cf"); }},
        Failure{"NotLoggedIn",
                [](Complete& t) {
                  // A target without a token, which is the state before a login.
                  t.home.writeCfConfig({{"ConfigVersion", 3}, {"Target", "http://containers-api.vc.localhost:1"}});
                }},
        Failure{"DamagedSettings", [](Complete& t) { t.home.writeFile(".cf/config.json", "{\"Target\": [1,"); }},
        Failure{"TokenTooShort", [](Complete& t) { t.home.logIn("http://containers-api.vc.localhost:1", ""); }},
        Failure{"ServiceRefuses",
                [](Complete& t) {
                  t.sb->addOverride(
                      {.method = "GET", .path = "/v3/containers/groups", .status = 500, .body = "boom\n"});
                }},
        Failure{"ServiceAnswersNoList",
                [](Complete& t) {
                  // The status is 200 and the body would pass as a cached name, but it is not a
                  // JSON list, so "web" must not be offered.
                  t.sb->addOverride({.method = "GET", .path = "/v3/containers/groups", .status = 200, .body = "web\n"});
                }},
        Failure{"ServiceUnreachable", [](Complete& t) { t.sb.reset(); }},
        Failure{"CacheOfControlCharactersServiceUnreachable",
                [](Complete& t) { cacheThenStop(t, "\x1b[31m\n\x07\n"); }},
        Failure{"FolderInPlaceOfTheCacheServiceUnreachable", [](Complete& t) { cacheThenStop(t, nullptr); }}),
    [](const ::testing::TestParamInfo<Failure>& info) { return std::string(info.param.what); });

// The counterpart of the failure cases, which would pass if the trace suppressed everything: here
// the names must appear, and nothing besides them.
TEST_F(Complete, TheTraceNeverReachesTheCandidates) {
  auto r = complete({"group-inspect", ""}, {{"KESTRIX_TRACE", "true"}});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(sortedLines(r.out), "db\nweb\nworker\n");
  // As second word "-v" is the verbose switch, so the empty word is still the group name.
  auto v = complete({"group-inspect", "-v", ""});
  EXPECT_EQ(sortedLines(v.out), "db\nweb\nworker\n");
}

TEST(CompleteWord, IsNotInTheMetadataNorInHelp) {
  TempHome home;
  auto meta = home.run({"SendMetadata"});
  ASSERT_EQ(meta.status, 0);
  EXPECT_EQ(meta.out.find("__complete"), std::string::npos);
  // The count includes the closing "*" entry. A hidden word that slipped into the list would raise
  // it even under another name.
  EXPECT_EQ(nlohmann::json::parse(meta.out)["Commands"].size(), 60u);
  auto help = home.run({"help"});
  EXPECT_EQ(help.out.find("__complete"), std::string::npos);
  auto usage = home.run({"help", "__complete"});
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.out, "kestrix: '__complete' is not a registered command. See 'kestrix vc help'.\n\n");
}

// The version is answered before the settings are looked at, and a further word does not change
// that. Only the first output line is compared; with no newline in the output find() gives npos,
// npos + 1 wraps to 0 and the comparison fails on an empty string.
TEST(Version, NeedsNoSettingsAndIsNotSplitAtItsHyphen) {
  TempHome home;  // no endpoint, no login
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{"--version", "extra"}}) {
    auto r = home.run(words);
    EXPECT_EQ(r.status, 0);
    // The first line as it always was; the build's facts follow it (tests/e2e/release/).
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "Vorlan-Containers 1.0.0\n");
    EXPECT_EQ(r.err, "");
  }
  // Anywhere but first it is an ordinary word: the endpoint check answers.
  auto later = home.run({"groups", "--version"});
  EXPECT_EQ(later.status, 1);
  EXPECT_EQ(later.out, "No API endpoint set. Use 'kestrix api' to set an endpoint.\n\n");
}

TEST(DidYouMean, ALineOnStandardErrorAfterTheUnchangedMessage) {
  TempHome home;
  // Without a login the login check would answer first and no suggestion would be reached.
  home.logIn("https://api.vc.localhost");
  auto message = [](const std::string& word) {
    return "kestrix: '" + word + "' is not a registered command. See 'kestrix vc help'.\n\n";
  };
  // The cases cover a lost letter, an unfinished word, the two-word form, a tie and a word close
  // to nothing. For "group inspct" the message names just "group", while the suggestion is found
  // from both words joined. "rn" is one edit away from both "rm" and "run", so both are listed.
  struct Case {
    std::vector<std::string> words;
    std::string shown;  // the word the message names
    const char* err;
    std::map<std::string, std::string> env;
  } cases[] = {
      {{"grups"}, "grups", "Did you mean 'groups'?\n", {}},
      {{"volume-fs-c", "x"}, "volume-fs-c", "Did you mean 'volume-fs-create'?\n", {}},
      {{"group-inspct", "web"}, "group-inspct", "Did you mean 'group-inspect'?\n", {}},
      {{"group", "inspct", "web"}, "group", "Did you mean 'group-inspect'?\n", {}},
      {{"rn"}, "rn", "Did you mean 'rm', 'run'?\n", {}},
      {{"xyzzy"}, "xyzzy", "", {}},
      {{"grups"}, "grups", "Meinten Sie 'groups'?\n", {{"LANG", "de_DE.UTF-8"}}},
  };
  for (const auto& c : cases) {
    auto r = home.run(c.words, c.env);
    EXPECT_EQ(r.status, 1) << c.words[0];
    // The message is compared in the English cases; under a German LANG the test looks at the
    // suggestion alone.
    if (c.env.empty()) {
      EXPECT_EQ(r.out, message(c.shown)) << c.words[0];
    }
    EXPECT_EQ(r.err, c.err) << c.words[0];
  }
  // The failed help lookup suggests too, with its own status.
  auto help = home.run({"help", "grups"});
  EXPECT_EQ(help.status, 1);
  EXPECT_EQ(help.out, message("grups"));
  EXPECT_EQ(help.err, "Did you mean 'groups'?\n");
  // A docker-only word gets its own message and no suggestion.
  auto pull = home.run({"pull", "img"});
  EXPECT_EQ(pull.err, "");
}

}  // namespace
