// Every stored file the executable reads, damaged in each way a user's disk
// can damage it, through the program as it ships: the command ends with the
// file's error or goes on as the file's owner says, never by a signal, and
// the file stays exactly as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "e2e/init/fake_docker.hpp"
#include "e2e/support/harness.hpp"
#include "e2e/support/sandbox_home.hpp"

namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

enum class Damage { NotJson, List, Text, Unreadable, Directory };

struct DamageCase {
  Damage damage;
  const char* name;
};

const DamageCase kDamages[] = {
    {Damage::NotJson, "not JSON"},
    {Damage::List, "a JSON list"},
    {Damage::Text, "a JSON text"},
    {Damage::Unreadable, "unreadable"},
    {Damage::Directory, "a directory in its place"},
};

struct Command {
  Words words;
  std::string input;
  bool readsSettings;  // reads or writes the plugin settings
};

// In this order in one home: groups comes first, before any command of the
// list could have changed what it lists.
const Command kCommands[] = {
    {{"groups"}, "", false},
    {{"info"}, "", true},
    {{"group-create", "--name", "x", "img"}, "", true},
    {{"reprovision"}, "yes\n", true},
    {{"devinit", "--host", "127.0.0.1:1"}, "", true},
};
constexpr std::size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

std::string joinedWords(const Words& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// What a file was: its bytes and mode, or that it was a folder.
struct Snapshot {
  bool directory = false;
  std::string bytes;
  fs::perms perms{};
  std::vector<std::string> entries;
  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const fs::path& p) {
  Snapshot s;
  s.directory = fs::is_directory(p);
  s.perms = fs::status(p).permissions();
  if (s.directory) {
    for (const auto& e : fs::directory_iterator(p)) s.entries.push_back(e.path().filename().string());
  } else {
    std::ifstream in(p, std::ios::binary);
    s.bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  return s;
}

// Root reads a file of mode 000 all the same, so an unreadable file needs the
// command to run as another user: the words that do so (none when not root),
// or nothing, with why, when that cannot be done here.
std::optional<Words> otherUserPrefix(std::string& why) {
  if (::geteuid() != 0) return Words{};
  const char* setpriv = "/usr/bin/setpriv";
  if (::access(setpriv, X_OK) != 0) {
    why = "running as root without setpriv: a file of mode 000 stays readable";
    return std::nullopt;
  }
  Words prefix = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  auto probe = e2e::runProcess(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", "--", "/bin/true"}, {});
  if (probe.status != 0) {
    why = "setpriv cannot change to another user here: " + probe.err;
    return std::nullopt;
  }
  return prefix;
}

// One home logged in to its own stand-in service, in developer mode, with
// the stand-in docker first on PATH.
class Home {
 public:
  Home() : docker(home) {
    sb = e2e::startSandbox(home, /*devMode=*/true);
    // The plugin's own settings, as an earlier devinit leaves them.
    home.writeFile(kSettings, "{\n  \"reg_host\": \"registry.vc.localhost\"\n}");
  }

  // As the given user prefix (another user, or none).
  e2e::RunResult run(const Command& c, const Words& prefix) {
    auto env = home.env(docker.env({{"VC_DEV", "true"}}));
    if (prefix.empty()) return e2e::runProcess(e2e::pluginPath(), c.words, env, c.input);
    Words args(prefix.begin() + 1, prefix.end());
    args.push_back(e2e::pluginPath());
    args.insert(args.end(), c.words.begin(), c.words.end());
    // The other user owns the whole home, as the user of a real one does.
    chownAll(65534, 65534);
    auto r = e2e::runProcess(prefix[0], args, env, c.input);
    chownAll(0, 0);
    return r;
  }

  // The output with what differs from run to run put in words: the home,
  // the service's port, the time and the identifiers the service makes.
  std::string normalised(std::string text) const {
    const std::string root = home.path().string();
    for (auto at = text.find(root); at != std::string::npos; at = text.find(root, at)) {
      text.replace(at, root.size(), "<HOME>");
    }
    text = std::regex_replace(text, std::regex(":" + std::to_string(sb->httpPort()) + "\\b"), ":<PORT>");
    text = std::regex_replace(text, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d(\\.\\d+)?"), "<TIME>");
    return std::regex_replace(text, std::regex("\\b[0-9a-f]{32}\\b"), "<ID>");
  }

  void chownAll(uid_t uid, gid_t gid) const {
    EXPECT_EQ(::lchown(home.path().c_str(), uid, gid), 0) << home.path();
    for (const auto& e : fs::recursive_directory_iterator(home.path()))
      EXPECT_EQ(::lchown(e.path().c_str(), uid, gid), 0) << e.path();
  }

  static constexpr const char* kSettings = ".kestrix/plugins/Vorlan-Containers/config.json";

  e2e::TempHome home;
  e2e::FakeDocker docker;
  std::unique_ptr<vcsandbox::Sandbox> sb;
};

void damage(const fs::path& file, Damage d) {
  fs::create_directories(file.parent_path());
  auto write = [&](const std::string& bytes) {
    fs::remove_all(file);
    std::ofstream(file, std::ios::binary) << bytes;
  };
  switch (d) {
    case Damage::NotJson:
      write("{bad");
      break;
    case Damage::List:
      write("[1]");
      break;
    case Damage::Text:
      write("\"text\"");
      break;
    case Damage::Unreadable:
      // Sound content: only the permission stands in the way.
      if (!fs::exists(file)) write("{}");
      fs::permissions(file, fs::perms::none);
      break;
    case Damage::Directory:
      fs::remove_all(file);
      fs::create_directories(file);
      break;
  }
}

// The error text a damaged file gives, as far as it is fixed: the decoder's
// own words follow "invalid JSON in <path>: ".
std::string fileError(const fs::path& file, Damage d) {
  switch (d) {
    case Damage::NotJson:
      return "invalid JSON in " + file.string() + ": ";
    case Damage::List:
    case Damage::Text:
      return file.string() + " does not hold a JSON object";
    case Damage::Unreadable:
      return "open " + file.string() + ": Permission denied";
    case Damage::Directory:
      return "read " + file.string() + ": not a regular file";
  }
  return "";
}

class StoredFiles : public ::testing::Test {
 protected:
  // What the commands print and how they end, one after the other in one
  // home with every file sound, as the given user.
  const e2e::RunResult& reference(std::size_t command, const Words& prefix) {
    auto& runs = references_[joinedWords(prefix)];
    if (runs.empty()) {
      Home h;
      for (const auto& c : kCommands) {
        auto r = h.run(c, prefix);
        r.out = h.normalised(r.out);
        r.err = h.normalised(r.err);
        runs.push_back(r);
      }
    }
    return runs.at(command);
  }

  // Damages the file in every way, each in a home of its own, and runs the
  // commands there one after the other; check gets the file's path, the
  // damage, which command and what its run gave.
  template <class Check>
  void everyCase(const char* relative, Check check) {
    std::string whyNot;
    const auto otherUser = otherUserPrefix(whyNot);
    for (const auto& d : kDamages) {
      if (d.damage == Damage::Unreadable && !otherUser) {
        std::cout << "[ SKIPPED  ] " << relative << " " << d.name << ": " << whyNot << std::endl;
        continue;
      }
      const Words prefix = d.damage == Damage::Unreadable ? *otherUser : Words{};
      Home h;
      const fs::path file = h.home.path() / relative;
      damage(file, d.damage);
      const Snapshot before = snapshot(file);
      for (std::size_t i = 0; i < kCommandCount; ++i) {
        const Command& c = kCommands[i];
        SCOPED_TRACE(std::string(relative) + " " + d.name + ": " + joinedWords(c.words));
        auto r = h.run(c, prefix);
        EXPECT_LT(r.status, 128) << "ended by a signal\n" << r.out << r.err;
        EXPECT_EQ(snapshot(file), before) << "the file was changed";
        r.out = h.normalised(r.out);
        r.err = h.normalised(r.err);
        check(h.normalised(file.string()), d.damage, i, r, prefix);
      }
    }
  }

  std::map<std::string, std::vector<e2e::RunResult>> references_;
};

void expectSameAs(const e2e::RunResult& r, const e2e::RunResult& ref) {
  EXPECT_EQ(r.status, ref.status);
  EXPECT_EQ(r.out, ref.out);
  EXPECT_EQ(r.err, ref.err);
}

// The plugin settings: a command that needs them ends with the file's error
// and status 1; one that does not goes on.
TEST_F(StoredFiles, PluginSettingsEndTheCommandsThatReadThem) {
  everyCase(Home::kSettings,
            [&](const std::string& file, Damage d, std::size_t command, const e2e::RunResult& r, const Words& prefix) {
              if (!kCommands[command].readsSettings) return expectSameAs(r, reference(command, prefix));
              EXPECT_EQ(r.status, 1) << r.out << r.err;
              ASSERT_FALSE(r.out.empty());
              ASSERT_EQ(r.out.back(), '\n');
              const std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
              const std::string expected = fileError(file, d);
              if (d == Damage::NotJson) {
                EXPECT_EQ(last.rfind(expected, 0), 0u) << r.out;
              } else {
                EXPECT_EQ(last, expected + "\n") << r.out;
              }
              EXPECT_EQ(r.err, "");
            });
}

// The host configuration: read for the language at start, where damage must
// not stop the choice, and by nothing a command asks; so every command goes
// on as with a sound file.
TEST_F(StoredFiles, HostConfigurationLeavesTheCommandsAsTheyAre) {
  everyCase(".kestrix/config.json", [&](const std::string&, Damage, std::size_t command, const e2e::RunResult& r,
                                        const Words& prefix) { expectSameAs(r, reference(command, prefix)); });
}

// The Cloud Foundry configuration holds the login: without it no command
// can start, and the error is a configuration error, status 1.
TEST_F(StoredFiles, CloudFoundryConfigurationEndsEveryCommand) {
  everyCase(".cf/config.json",
            [&](const std::string& file, Damage d, std::size_t, const e2e::RunResult& r, const Words&) {
              EXPECT_EQ(r.status, 1) << r.out << r.err;
              const std::string expected = "Configuration error: " + fileError(file, d);
              if (d == Damage::NotJson) {
                EXPECT_EQ(r.out.rfind(expected, 0), 0u) << r.out;
                EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
              } else {
                EXPECT_EQ(r.out, expected + "\n");
              }
              EXPECT_EQ(r.err, "");
            });
}

}  // namespace
