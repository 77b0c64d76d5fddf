// What a hostile service or a hostile file can still make the plugin do,
// through the built executable: each case must end cleanly, say what was
// wrong where the user can act on it, and send nothing it should not.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/bad_server/raw_server.hpp"
#include "kestrix-cli-sdk/common/utf8/utf8.hpp"
#include "e2e/support/harness.hpp"
#include "e2e/support/terminal.hpp"
#include "e2e/support/sandbox_home.hpp"
#include "sandbox/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using badserver::RawServer;

// The openings come first and the same number of closings after them, so nested(3) is "[[[]]]":
// well-formed JSON with nothing unusual about it but its depth.
std::string nested(std::size_t levels, char open = '[', char close = ']') {
  return std::string(levels, open) + std::string(levels, close);
}

// Each level adds an object whose only member is "a", and the innermost value is 1: deepObject(2)
// is {"a":{"a":1}}. The body is therefore well-formed, and its depth equals levels.
std::string deepObject(std::size_t levels) {
  std::string out;
  for (std::size_t i = 0; i < levels; ++i) out += R"({"a":)";
  return out + "1" + std::string(levels, '}');
}

// Each test gets its own home folder and its own sandbox, so settings files, overrides and
// recorded requests never carry over from one test to the next.
class Hostile : public ::testing::Test {
 protected:
  void SetUp() override { sb = e2e::startSandbox(home, /*devMode=*/true); }
  // VC_DEV is set after extra is copied, so a value for it in extra would be overwritten; other
  // entries of extra pass through unchanged.
  e2e::RunResult run(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra = {}) {
    auto env = extra;
    env["VC_DEV"] = "true";
    return home.run(args, env);
  }
  // The absolute form of the path that tests hand to writeFile and readFile relative to the home;
  // the plugin's messages are expected to name the file this way.
  fs::path settingsFile() const { return home.path() / ".kestrix/plugins/Vorlan-Containers/config.json"; }

  // Declared before sb because SetUp starts the sandbox with it; members are destroyed in reverse
  // order, so the sandbox goes before the folder it was given.
  e2e::TempHome home;
  std::unique_ptr<vcsandbox::Sandbox> sb;
};

// ---------------------------------------------------------------- nesting

TEST_F(Hostile, DeepAnswersReadAsAnswersThatDoNotDecode) {
  // The depth of 513 is one past the 512 levels that the settings file's error message names, so
  // it tests the edge of the limit, not just sheer size. In the last case "Id" stands readable
  // before the deep member, yet the output must show an empty id: an answer that fails to decode
  // is dropped whole. The listing's empty wantOut is found in any output, so that case checks only
  // the ending, the size and the time.
  struct Case {
    const char* name;
    std::string method, path, body;
    std::vector<std::string> words;
    std::string wantOut;  // found in the output
  } cases[] = {
      {"reprovision, arrays 100,000 deep",
       "PUT",
       "/v3/service/reprovision/x",
       nested(100'000),
       {"reprovision", "-f", "x"},
       "relocating service location. This may take a few moments...\nnull\n\nOK\n"},
      {"reprovision, objects 100,000 deep",
       "PUT",
       "/v3/service/reprovision/x",
       deepObject(100'000),
       {"reprovision", "-f", "x"},
       "null\n\nOK\n"},
      {"reprovision, 513 levels",
       "PUT",
       "/v3/service/reprovision/x",
       nested(513),
       {"reprovision", "-f", "x"},
       "null\n\nOK\n"},
      {"a listing 100,000 deep", "GET", "/v3/containers/groups", nested(100'000), {"groups"}, ""},
      {"a creation answer with a deep member",
       "POST",
       "/v3/containers/groups",
       R"({"Id":"g1","Warnings":)" + nested(100'000) + "}",
       {"group-create", "--name", "web", "img"},
       "Created group \"web\" (id: )."},
  };
  for (const auto& c : cases) {
    // Several cases share a method and path, so the previous override has to go before the next
    // one is added, or it could answer in its place.
    sb->clearOverrides();
    vcsandbox::Override o;
    o.method = c.method;
    o.path = c.path;
    o.status = 200;
    o.body = c.body;
    sb->addOverride(o);
    const auto start = std::chrono::steady_clock::now();
    auto r = run(c.words);
    const auto took = std::chrono::steady_clock::now() - start;
    // Only the manner of ending is checked, not success: by the usual convention a process killed
    // by signal n reports 128 + n, such as 139 for a segmentation fault, which is how recursion
    // that exhausts the stack would end.
    EXPECT_LT(r.status, 128) << c.name << ": ended by a signal";
    // Failure output is cut to 2,000 characters, since an echoed body alone could be 200,000 bytes
    // long.
    EXPECT_NE(r.out.find(c.wantOut), std::string::npos) << c.name << ":\n" << r.out.substr(0, 2000) << r.err;
    // The bodies 100,000 levels deep take at least 200,000 bytes, so staying under 65,536 shows
    // that such an answer was not printed back.
    EXPECT_LT(r.out.size(), 64u * 1024) << c.name;
    EXPECT_LT(took, std::chrono::seconds(20)) << c.name;
  }
}

// The byte in the first message can be worked out: the text before the arrays is 43 bytes long and
// its brace opens level 1, so the 512th bracket opens level 513, at byte 43 + 512 = 555. In the
// second case the input ends after its only character, hence column 2.
TEST_F(Hostile, ASettingsFileTooDeepOrNotJsonIsRefusedWithItsErrorAndKept) {
  struct Case {
    const char* name;
    std::string content, message;
  } cases[] = {
      {"100,000 levels", R"({"reg_host":"registry.vc.localhost","junk":)" + nested(100'000) + "}",
       "parse error at byte 555: arrays and objects nested deeper than 512 levels"},
      {"not JSON", "{", "parse error at line 1, column 2"},
  };
  for (const auto& c : cases) {
    home.writeFile(".kestrix/plugins/Vorlan-Containers/config.json", c.content);
    auto r = run({"group-create", "--name", "web", "img"});
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.out << r.err;
    // Both streams are searched together, so the test fixes the wording and the full path but not
    // which stream carries them.
    EXPECT_NE((r.out + r.err).find("invalid JSON in " + settingsFile().string() + ": " + c.message), std::string::npos)
        << c.name << ": " << r.out << r.err;
    // The settings are refused before the creation request goes out, and the file must keep its
    // exact bytes so that the user can still repair it.
    EXPECT_TRUE(sb->requests("POST", "*").empty()) << c.name;
    EXPECT_EQ(home.readFile(".kestrix/plugins/Vorlan-Containers/config.json"), c.content) << c.name;
  }
}

// ------------------------------------------------------------ not UTF-8

TEST_F(Hostile, EnvironmentTextThatIsNotUtf8IsRefusedBeforeAnythingIsSent) {
  home.writeFile("latin1.env", "A=1\n# fine\nB=caf\xe9\n");
  home.writeFile("good.env", "C=3\n");
  const std::string latin1 = (home.path() / "latin1.env").string();
  // The readable file is given first on the command line, so the message has to name the file at
  // fault and not merely the first one.
  const std::string good = (home.path() / "good.env").string();
  struct Case {
    const char* name;
    // Values are numbered from 1 across both spellings of the option: "-e A=1" is value 1 and
    // "--env B=..." is value 2.
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {"an environment file",
       {"group-create", "--name", "web", "--env-file", good, "--env-file", latin1, "img"},
       "Line 3 of the environment file " + latin1 + " is not UTF-8 text. Save the file as UTF-8 and try again."},
      {"a value of group-create",
       {"group-create", "--name", "web", "-e", "A=1", "--env", "B=\xff\xfe", "img"},
       "Environment value 2 on the command line is not UTF-8 text. Correct it and try again."},
      {"a value of group-update",
       {"group-update", "-e", "B=caf\xe9", "web"},
       "Environment value 1 on the command line is not UTF-8 text. Correct it and try again."},
  };
  // The group exists so that group-update has something to change; the log is then cleared so that
  // the checks below see only what the cases send.
  sb->addGroup("web");
  sb->clearRequests();
  for (const auto& c : cases) {
    auto r = run(c.words);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "FAILED\n" + c.message + "\n\n") << c.name;
    // Creation and update use different methods, so both are checked for every case, whichever
    // command it runs.
    EXPECT_TRUE(sb->requests("POST", "*").empty()) << c.name;
    EXPECT_TRUE(sb->requests("PATCH", "*").empty()) << c.name;
  }
}

TEST_F(Hostile, AnEnvironmentFileThatCannotBeOpenedStillOnlyWarns) {
  const std::string missing = (home.path() / "missing.env").string();
  auto r = run({"group-create", "--name", "web", "--env-file", missing, "-e", "A=caf\xc3\xa9", "img"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Searching with rfind from position 0 makes this a starts-with test: the warning must be the
  // first line and OK must follow it directly.
  EXPECT_EQ(r.out.rfind("open " + missing + ": No such file or directory\nOK\n", 0), 0u) << r.out;
  auto posts = sb->requests("POST", "/v3/containers/groups");
  ASSERT_EQ(posts.size(), 1u);
  // The missing file adds nothing to Env, and the two UTF-8 bytes of the accented letter reach the
  // service unchanged.
  EXPECT_EQ(nlohmann::json::parse(posts[0].body)["Env"], nlohmann::json::array({"A=caf\xc3\xa9"}));
}

// ---------------------------------------------------------------- terminal

// One answer for every request, as a service with hostile text would send it.
RawServer::Behaviour hostileAnswer(std::string statusLine, std::string extraHeader, std::string body) {
  // The strings are captured by value because the server calls this handler after hostileAnswer
  // has returned. A non-empty extraHeader must end with its own CR LF, or it would run into the
  // Content-Type line.
  return [=](int conn, RawServer& s) {
    if (!s.readRequest(conn)) return;
    RawServer::send(conn, "HTTP/1.1 " + statusLine + "\r\n" + extraHeader + "Content-Type: application/json\r\n" +
                              "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                              body);
  };
}

class HostileTerminal : public ::testing::Test {
 protected:
  // Logged in against the raw server in developer mode.
  void point(const RawServer& server) {
    home.logIn(server.url("", "http").replace(7, 9, "containers-api.vc.localhost"));
    home.writeHostConfig({{"ColorEnabled", "false"}, {"CheckCLIVersionDisabled", true}});
  }
  std::map<std::string, std::string> env(bool trace) const {
    // Colour is switched off so that an escape byte found in the output cannot come from the
    // program's own colouring.
    std::map<std::string, std::string> e{{"VC_DEV", "true"}, {"KESTRIX_COLOR", "false"}};
    if (trace) e["KESTRIX_TRACE"] = "true";
    return e;
  }
  e2e::TempHome home;
};

// Control bytes the service sent, and what must show in their place.
bool hasServiceControls(const std::string& out) {
  for (char c : out) {
    // Where char is signed, bytes from 0x80 up are negative and the range test would never match
    // without this cast. The range also covers continuation bytes of ordinary UTF-8 letters, so
    // this check suits only output whose expected text is ASCII.
    const auto u = static_cast<unsigned char>(c);
    if (u == 0x1b || u == 0x07 || (u >= 0x80 && u <= 0x9f)) return true;
  }
  return false;
}

TEST_F(HostileTerminal, TraceLinesShowTheStatusReasonAndHeaderValuesEscaped) {
  // The header literal is split after \x9b because a hexadecimal escape takes in every hex digit
  // that follows, and would otherwise swallow the 2.
  RawServer server(hostileAnswer("200 \x1b[2JOK\x07",
                                 "X-Evil: \x1b]0;owned\x07\x9b"
                                 "2J\r\n",
                                 "[]"));
  point(server);
  auto tty = e2e::runOnTerminal(home, {"groups"}, env(true));
  ASSERT_EQ(tty.status, 0) << tty.out;
  EXPECT_FALSE(hasServiceControls(tty.out)) << tty.out;
  EXPECT_NE(tty.out.find("HTTP Response Status: 200 \\e[2JOK\\a"), std::string::npos) << tty.out;
  EXPECT_NE(tty.out.find("\\e]0;owned\\a\\x9b2J"), std::string::npos) << tty.out;

  // Piped, the trace keeps the bytes as they came.
  auto piped = home.run({"groups"}, env(true));
  ASSERT_EQ(piped.status, 0) << piped.out << piped.err;
  EXPECT_NE(piped.out.find("HTTP Response Status: 200 \x1b[2JOK\x07"), std::string::npos) << piped.out;
  EXPECT_NE(piped.out.find("\x1b]0;owned\x07\x9b"
                           "2J"),
            std::string::npos)
      << piped.out;
}

TEST_F(HostileTerminal, ALoneC1ByteInAFailureBodyIsShownNeverSent) {
  // Byte 9b appears twice: alone, where it is a C1 control, and as the second byte of the letter
  // c8 9b. Only the first may be escaped, so the bytes have to be judged as UTF-8 sequences and
  // not one by one.
  RawServer server(hostileAnswer("404 Not Found", "",
                                 "gone\x9b"
                                 "2J caf\xc3\xa9 \xc8\x9b"));
  point(server);
  // One expected text serves both runs: unlike the trace lines and table cells, this failure body
  // is escaped even when the output is piped.
  const std::string want = "FAILED\n\ngone\\x9b2J caf\xc3\xa9 \xc8\x9b\n\n\n";
  auto tty = e2e::runOnTerminal(home, {"group-inspect", "web"}, env(false));
  EXPECT_EQ(tty.status, 1);
  EXPECT_EQ(tty.out, want);
  auto piped = home.run({"group-inspect", "web"}, env(false));
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.out, want);
}

TEST_F(HostileTerminal, ANameCannotForgeATableRowOnATerminal) {
  const std::string body =
      R"([{"Id":"1","Name":"web\nevil   0.0.0.0   Running\r","Status":"Running\u009b2J","Memory":256},)"
      R"({"Id":"2","Name":"db","Status":"Running","Memory":256}])";
  RawServer server(hostileAnswer("200 OK", "", body));
  point(server);
  auto tty = e2e::runOnTerminal(home, {"groups"}, env(false));
  ASSERT_EQ(tty.status, 0) << tty.out;
  EXPECT_FALSE(hasServiceControls(tty.out)) << tty.out;
  EXPECT_NE(tty.out.find("web\\nevil   0.0.0.0   Running\\r"), std::string::npos) << tty.out;
  EXPECT_NE(tty.out.find("Running\\u009b2J"), std::string::npos) << tty.out;
  std::size_t lines = 0;
  for (char c : tty.out) lines += c == '\n';
  EXPECT_EQ(lines, 3u) << tty.out;  // the header and the two groups, nothing forged

  // Piped output is left as it came: the line feed splits the row as before.
  auto piped = home.run({"groups"}, env(false));
  ASSERT_EQ(piped.status, 0) << piped.out << piped.err;
  EXPECT_NE(piped.out.find("web\nevil   0.0.0.0   Running\r"), std::string::npos) << piped.out;
}

// Service text that would drive a terminal: an escape sequence, a C1
// control in UTF-8 and as a lone byte, a bidirectional control, and a tab
// that would start a column of its own. The status line's own return and
// clear-to-end are the program's, not the service's.
bool drivesATerminal(std::string out) {
  // The parameter is a copy, so the program's own three-byte sequences can be cut out before the
  // scan; any escape byte still present then counts against the output.
  for (std::size_t at; (at = out.find("\x1b[K")) != std::string::npos;) out.erase(at, 3);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto u = static_cast<unsigned char>(out[i]);
    if (u < 0x80) {
      if (u == 0x1b || u == 0x07 || u == '\t') return true;
      continue;
    }
    // A length of 0 is taken as a byte that starts no valid sequence; since u is at least 0x80
    // here, 0x9f as the upper bound leaves just the C1 range. In valid text the same controls are
    // c2 followed by 80 to 9f.
    const std::size_t n = kestrix::utf8::SequenceLength(out, i);
    if (n == 0 && u <= 0x9f) return true;
    if (n == 2 && u == 0xc2 && static_cast<unsigned char>(out[i + 1]) <= 0x9f) return true;
    if (n == 3 && (out.compare(i, 3, "\xe2\x80\xae") == 0 || out.compare(i, 3, "\xe2\x81\xa6") == 0)) return true;
    // Steps over the rest of the sequence, so that the 9b inside a letter such as c8 9b is not
    // mistaken for a lone control.
    if (n > 0) i += n - 1;
  }
  return false;
}

// One rule on a terminal for a name, a status, a cell or a message line:
// every control shows as an escape, line feed and tab included, so a
// hostile name is one line; a document printed again keeps its own lines.
TEST_F(Hostile, ServiceTextOnATerminalShowsItsControlsAsEscapes) {
  const std::string rlo = "\xe2\x80\xae";      // U+202E, right-to-left override
  const std::string isolate = "\xe2\x81\xa6";  // U+2066, left-to-right isolate
  struct Case {
    const char* name;
    std::string path, body;
    std::vector<std::string> words;
    std::string want;  // found on the terminal
    // Both wait-status cases expect 1: the service answers Transient every time, so the wait of
    // one second runs out.
    int status;
  } cases[] = {
      {"volumes, one name a line",
       "/v3/volumes/json",
       R"([{"volName":"vol\nforged\tx)" + rlo + R"(cba"}])",
       {"volumes"},
       "vol\\nforged\\tx\\u202ecba\n",
       0},
      {"namespace-get",
       "/v3/registry/namespaces",
       R"({"namespace":"ns\nforged\u0085)" + isolate + R"("})",
       {"namespace-get"},
       "ns\\nforged\\u0085\\u2066\n",
       0},
      {"info's system messages",
       "/v3/containers/messages",
       R"([{"message":"up\nforged\t)" + rlo + R"(","created_date":"2026-01-02"}])",
       {"info"},
       "up\\nforged\\t\\u202e || Creation Time: ",
       0},
      {"a table cell",
       "/v3/containers/groups",
       R"([{"Id":"1","Name":"web)" + rlo + R"(gpj.exe","Status":"Running","Memory":256}])",
       {"groups"},
       "web\\u202egpj.exe",
       0},
      {"wait-status, the progress line",
       "/v3/containers/web/status",
       R"({"Transient":true,"Status":"Busy\u009b2J)" + rlo + R"(\nnext"})",
       {"wait-status", "web", "--timeout", "1"},
       "Waiting for web: Busy\\u009b2J\\u202e\\nnext (request 1, ",
       1},
      {"wait-status, the timeout message",
       "/v3/containers/web/status",
       R"({"Transient":true,"Status":"Busy\u009b2J)" + rlo + R"(\nnext"})",
       {"wait-status", "web", "--timeout", "1"},
       "FAILED\nweb is still in a transient state (Busy\\u009b2J\\u202e\\nnext) after 1 s.\n",
       1},
      // The document keeps its line feeds and tabs; what is no layout is escaped.
      {"group-inspect, a document",
       "/v3/containers/groups/web",
       "{\n\t\"Name\": \"web" + rlo + "\",\x1b[2J\n\t\"Memory\": 256\n}",
       {"group-inspect", "web"},
       "{\n\t\"Name\": \"web\\u202e\",\\e[2J\n\t\"Memory\": 256\n}\n",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sb->clearOverrides();
    vcsandbox::Override o;
    o.method = "GET";
    o.path = c.path;
    o.status = 200;
    o.body = c.body;
    sb->addOverride(o);
    auto tty = e2e::runOnTerminal(home, c.words, {{"VC_DEV", "true"}, {"KESTRIX_COLOR", "false"}});
    EXPECT_EQ(tty.status, c.status) << tty.out;
    EXPECT_NE(tty.out.find(c.want), std::string::npos) << tty.out;
    // The document's tabs are its own layout; anywhere else a tab is forged.
    const std::string rest = std::string(c.name).rfind("group-inspect", 0) == 0 ? "" : tty.out;
    EXPECT_FALSE(drivesATerminal(rest)) << tty.out;
    // This also covers the document, for which the check above gets an empty string and so cannot
    // fail.
    EXPECT_EQ(tty.out.find(rlo), std::string::npos) << tty.out;
  }

  // Piped, the text goes out as it came, for files and other programs.
  sb->clearOverrides();
  vcsandbox::Override o;
  o.method = "GET";
  o.path = "/v3/registry/namespaces";
  o.status = 200;
  o.body = R"({"namespace":"ns\nforged)" + rlo + R"("})";
  sb->addOverride(o);
  auto piped = run({"namespace-get"}, {{"KESTRIX_COLOR", "false"}});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, "ns\nforged" + rlo + "\n");
}

// ---------------------------------------------------------------- links

TEST_F(Hostile, ADanglingSettingsLinkIsNotFollowedIntoNewFolders) {
  // Two folders are missing on the way to the target, so a run that created parent folders through
  // the link would leave "elsewhere" behind as evidence.
  const fs::path target = home.path() / "elsewhere/deeper/config.json";
  fs::create_directories(settingsFile().parent_path());
  fs::create_symlink(target, settingsFile());
  auto r = run({"group-create", "--name", "web", "img"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE((r.out + r.err)
                .find(settingsFile().string() + " is a symbolic link to " + target.string() +
                      ", whose folder does not exist; create " + target.parent_path().string() +
                      " or remove the link, then run the command again"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_FALSE(fs::exists(home.path() / "elsewhere"));
  EXPECT_TRUE(fs::is_symlink(settingsFile()));
  EXPECT_TRUE(sb->requests("POST", "*").empty());

  // Once the folder is there, the link is written through and stays a link.
  fs::create_directories(target.parent_path());
  auto ok = run({"group-create", "--name", "web", "img"});
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
  // Replacing the settings file by renaming a new one over it would turn the link into a plain
  // file; the link has to survive while the content lands at its target.
  EXPECT_TRUE(fs::is_symlink(settingsFile()));
  EXPECT_TRUE(fs::is_regular_file(target));
}

}  // namespace
