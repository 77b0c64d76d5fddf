// Group queries in developer mode: plain HTTP on an ephemeral port, token
// headers instead of the client certificate.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <regex>

#include "groups_common.hpp"
#include "e2e/support/sandbox_home.hpp"

namespace {

using namespace groupstest;

class DevMode : public ::testing::Test {
 protected:
  void SetUp() override { sb = e2e::startSandbox(home, /*devMode=*/true); }
  e2e::RunResult run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    env["VC_DEV"] = "true";
    return home.run(args, env);
  }

  e2e::TempHome home;
  std::unique_ptr<vcsandbox::Sandbox> sb;
};

TEST_F(DevMode, GroupsTableWithTokenHeadersAndBodyNull) {
  seedGroups(*sb);
  auto r = run({"groups"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kGroupsTable);
  EXPECT_EQ(r.err, "");

  auto reqs = sb->requests("GET", "/v3/containers/groups");
  ASSERT_EQ(reqs.size(), 1u);
  const auto& q = reqs[0];
  EXPECT_FALSE(q.tls);
  EXPECT_EQ(q.target, "/v3/containers/groups");
  EXPECT_EQ(q.header("X-Auth-Token"), sb->token());
  EXPECT_EQ(q.header("X-Auth-Project-Id"), sb->options().spaceGuid);
  // Four is the length of the word null: a query is sent with a JSON null as its body, not with an
  // empty one.
  EXPECT_EQ(q.header("Content-Length"), "4");
  EXPECT_EQ(q.body, "null");
  EXPECT_FALSE(q.hasHeader("Content-Type"));
  EXPECT_FALSE(q.hasHeader("Accept"));
}

TEST_F(DevMode, QuietListsIdsOnly) {
  seedGroups(*sb);
  auto r = run({"groups", "-q"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "g-1\ng-22\n");
}

TEST_F(DevMode, EmptyListPrintsTheHeaderOnly) {
  auto r = run({"groups"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // With no rows each column shrinks to its heading plus three blanks.
  EXPECT_EQ(r.out, "Group Id   Name   Status   Created   Updated   Port   Routes   \n");
}

TEST_F(DevMode, UnknownOptionEndsWithStatusTwo) {
  auto r = run({"groups", "-x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Usage of plugin_command:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Short ID"), std::string::npos) << r.err;
  EXPECT_TRUE(sb->requests().empty());
}

TEST_F(DevMode, InspectPrintsTheBodyAsItStands) {
  // The body is neither JSON nor free of '%': "% a" is a valid printf conversion, so a body used
  // as a format string would come out changed. Only a line break is added.
  sb->addOverride({.method = "GET",
                   .path = "/v3/containers/groups/web",
                   .status = 200,
                   .body = "not json, 100% as sent",
                   .contentType = "text/plain"});
  auto r = run({"group-inspect", "web"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "not json, 100% as sent\n");
}

TEST_F(DevMode, InstancesTable) {
  sb->addOverride({.method = "GET", .path = "/v3/containers/json", .status = 200, .body = kInstancesBody});
  // The second name is dropped without a usage failure, and only "web" reaches the query below.
  auto r = run({"group-instances", "web", "ignored"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kInstancesTable);
  // The lookup goes by path alone, while target also holds the query string, which is where the
  // group name travels.
  auto reqs = sb->requests("GET", "/v3/containers/json");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/v3/containers/json?group=web");
}

TEST_F(DevMode, BodiesThatDoNotDecodeGiveEmptyTables) {
  // Two ways of not decoding: "{oops" is no JSON at all, while the object on the next line is
  // valid JSON where a list is expected. Both end with status 0.
  sb->addOverride({.method = "GET", .path = "/v3/containers/json", .status = 200, .body = "{oops"});
  sb->addOverride({.method = "GET", .path = "/v3/containers/groups", .status = 200, .body = R"({"Id":"x"})"});
  auto r = run({"group-instances", "web"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Container ID   Name   Group   Image   Created   Updated   State   Private IP   Port   \n");
  auto q = run({"groups", "-q"});
  ASSERT_EQ(q.status, 0);
  // With -q not even the heading is printed, so nothing at all is left.
  EXPECT_EQ(q.out, "");
}

TEST_F(DevMode, FailureStatusShowsTheServiceBody) {
  sb->addOverride({.method = "GET",
                   .path = "/v3/containers/groups/nope",
                   .status = 404,
                   .body = R"({"code":"404","message":"Group nope not found"})"});
  auto r = run({"group-inspect", "nope"});
  EXPECT_EQ(r.status, 1);
  // The service's body is shown as received, set off by an empty line before it and two after it.
  EXPECT_EQ(r.out, "FAILED\n\n{\"code\":\"404\",\"message\":\"Group nope not found\"}\n\n\n");
}

TEST_F(DevMode, UnknownGroupFromTheServiceItselfFails) {
  auto r = run({"group-inspect", "nope"});
  EXPECT_EQ(r.status, 1);
  // Without an override the sandbox words the message itself, so only the frame around it is
  // checked: how the output starts and how it ends.
  EXPECT_EQ(r.out.rfind("FAILED\n\n", 0), 0u) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 3), "\n\n\n") << r.out;
}

TEST_F(DevMode, WrongTokenLogsAuthErrorThenLoginState) {
  // Same files, another token.
  std::string cf = home.readFile(".cf/config.json");
  auto doc = nlohmann::json::parse(cf);
  // Only the login file changes; the sandbox keeps expecting its own token and so turns the
  // request down.
  doc["AccessToken"] = "bearer not-the-token";
  home.writeCfConfig(doc);
  auto r = run({"groups"});
  EXPECT_EQ(r.status, 1);
  std::smatch m;
  // The match covers the whole output: one log line, whose reason is the first group and which
  // ends in a blank, then all the rest as the second. [\s\S] is needed there because '.' does not
  // match a line break.
  ASSERT_TRUE(std::regex_match(r.out, m, std::regex("INFO: " + kStamp + "Auth Error: ([^\n]*) \n([\\s\\S]*)")))
      << r.out;
  EXPECT_FALSE(m[1].str().empty());
  EXPECT_EQ(m[2].str(), kLoginState);
}

TEST_F(DevMode, NothingListeningGivesTheNetworkMessage) {
  // The home was laid out while the sandbox ran, so the plugin still goes to that port and finds
  // it closed.
  sb->stop();
  auto r = run({"groups"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kNetwork);
}

TEST_F(DevMode, PercentSignInANameIsData) {
  // "%zz" is no valid escape, so sent raw it would make a malformed path. The '%' goes out as %25,
  // and the service's message shows that the name arrived as typed.
  auto r = run({"group-inspect", "we%zzb"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "FAILED\n\n{\"code\":\"NOT_FOUND\",\"message\":\"Group 'we%zzb' was not found\"}\n\n\n");
  auto reqs = sb->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/v3/containers/groups/we%25zzb");
}

TEST_F(DevMode, BlankInANameIsEscapedOnTheWire) {
  // The override's path is written with a plain blank, since it is matched against the decoded
  // path; only target shows the %20.
  sb->addOverride({.method = "GET", .path = "/v3/containers/groups/my web", .status = 200, .body = "{}"});
  auto r = run({"group-inspect", "my web"});
  ASSERT_EQ(r.status, 0) << r.out;
  auto reqs = sb->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/v3/containers/groups/my%20web");
}

TEST_F(DevMode, DebugLinesMaskTheToken) {
  seedGroups(*sb);
  auto r = run({"groups", "-q"}, {{"KESTRIX_TRACE", "true"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find(sb->token()), std::string::npos) << r.out;
  std::string url = "http://containers-api.vc.localhost:" + std::to_string(sb->httpPort()) + "/v3/containers/groups";
  std::string req = "\\[http-req\\]" + kStamp;
  std::string resp = "\\[http-resp\\]" + kStamp;
  // The host's dots are escaped so that they match only dots. The token may be masked by any
  // number of stars, and the response headers are left open, but the project id is shown in full.
  // The ids of -q follow the trace on the same stream.
  std::regex want(req + "HTTP Request Url: " + std::regex_replace(url, std::regex("[.]"), "\\.") + "\n" + req +
                  "HTTP Request body: null\n" + req + "HTTP Request Header: map\\[X-Auth-Project-Id:\\[" +
                  sb->options().spaceGuid + "\\] X-Auth-Token:\\[\\*+\\]\\]\n" + resp +
                  "HTTP Response Status: 200 OK\n" + resp + "HTTP Response Header: map\\[[^\n]*\\]\n" + "g-1\ng-22\n");
  EXPECT_TRUE(std::regex_match(r.out, want)) << r.out;
}

// A request without data carries the body null with its length, whatever its
// method, and the trace shows it; the JSON headers go only with a body value.
TEST_F(DevMode, RequestsWithoutDataCarryTheBodyNull) {
  seedGroups(*sb);
  sb->addVolume("old");
  struct Case {
    std::vector<std::string> words;
    const char* method;
    const char* path;
  } cases[] = {
      {{"group-inspect", "web"}, "GET", "/v3/containers/groups/web"},
      {{"group-remove", "web"}, "DELETE", "/v3/containers/groups/web"},
      {{"volume-remove", "old"}, "DELETE", "/v3/volumes/old"},
  };
  // The order of the cases matters: "web" has to be inspected before the next case removes it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0]);
    // Without this the GET and DELETE counts below would also take in requests of earlier cases.
    sb->clearRequests();
    auto r = run(c.words, {{"KESTRIX_TRACE", "true"}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("HTTP Request body: null\n"), std::string::npos) << r.out;
    auto reqs = sb->requests(c.method, c.path);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Content-Length"), "4");
    EXPECT_EQ(reqs[0].body, "null");
    EXPECT_FALSE(reqs[0].hasHeader("Content-Type"));
  }
}

// Standard output a pipe nobody reads any more (groups | head -1 once head
// has gone): status 1 and a line on standard error, not death by SIGPIPE.
TEST_F(DevMode, AClosedPipeEndsWithStatusOneAndSaysSo) {
  seedGroups(*sb);
  int out[2], err[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(err), 0);
  ::close(out[0]);  // no reader from the start: the first write fails
  auto env = home.env({{"VC_DEV", "true"}});
  // Built before the fork: the sandbox serves from this process, and in the child of a process
  // with several threads only async-signal-safe calls are allowed until exec, so nothing may be
  // allocated there.
  const e2e::ExecArgs exec({e2e::pluginPath(), "groups"}, env);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // As a shell starts it: the stand-in's HTTP library ignores SIGPIPE in this process.
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // After dup2 the child needs only descriptors 1 and 2; the plugin should not inherit the spare
    // pipe ends.
    for (int fd : {out[1], err[0], err[1]}) ::close(fd);
    exec.exec();
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  std::string stderrText;
  char buf[4096];
  // read returns 0 only once all write ends are closed, which is why the parent gave up its own
  // err[1] first. Reading to the end before waitpid also keeps the child from blocking on a full
  // pipe.
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) stderrText.append(buf, static_cast<std::size_t>(n));
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by SIGPIPE would fail here, before the exit status is looked at.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(stderrText.rfind("Error: could not write to standard output", 0), 0u) << stderrText;
  EXPECT_EQ(std::count(stderrText.begin(), stderrText.end(), '\n'), 1) << stderrText;
}

// A typed word that is no UTF-8 never leaves as an empty body that a service
// might accept: every command that builds a JSON body from words refuses it
// before anything is sent, naming the word by its place on the command line.
TEST_F(DevMode, WordsThatAreNoUtf8AreRefusedBeforeABodyIsSent) {
  seedGroups(*sb);
  sb->addVolume("vol");
  struct Case {
    std::vector<std::string> words;
    // Counted from 1 with the command itself as the first word: in "group-create --name web\xff"
    // the bad word is number 3.
    int number;
  } cases[] = {
      {{"group-create", "--name", "web\xff", "img"}, 3},
      // A host name and a domain reach the body together, as the group's route.
      {{"group-create", "--name", "web2", "-n", "h\xff", "-d", "d.example", "img"}, 5},
      {{"group-create", "--name", "web2", "-n", "h", "-d", "d\xc3", "img"}, 7},
      {{"group-create", "--name", "web2", "--bind", "s\xff", "img"}, 5},
      {{"group-create", "--name", "web2", "img\xff"}, 4},
      {{"group-create", "--name", "web2", "img", "sh", "-c", "echo \xff"}, 7},
      {{"route-map", "-n", "h\xff", "-d", "d.example", "web"}, 3},
      {{"route-unmap", "-n", "h", "-d", "d\xff", "web"}, 5},
      {{"service-bind", "web", "svc\xff"}, 3},
      {{"volume-space-add", "vol", "sp\xff"}, 3},
      {{"volume-fs-create", "fs\xff", "20", "4"}, 2},
  };
  for (const auto& c : cases) {
    // words[number - 2] is the word before the bad one, for number 3 the option "--name", so the
    // broken bytes stay out of the test report.
    SCOPED_TRACE(c.words[0] + " " + std::to_string(c.number) + " " + c.words[c.number - 2]);
    sb->clearRequests();
    auto r = run(c.words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "FAILED\nWord " + std::to_string(c.number) +
                         " of the command line is not UTF-8 text. Correct it and try again.\n\n");
    // Lookups by GET may come before the refusal; a request with any other method may not.
    for (const auto& q : sb->requests()) EXPECT_EQ(q.method, "GET") << q.method << " " << q.target;
  }
}

}  // namespace
