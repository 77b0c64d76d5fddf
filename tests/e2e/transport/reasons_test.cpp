// When a call gets no answer, standard output keeps the described message
// and standard error gets one line that names the host and the reason; on a
// terminal, a call silent for five seconds says what it waits for.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/bad_server/raw_server.hpp"
#include "e2e/support/connect_proxy.hpp"
#include "e2e/support/harness.hpp"
#include "e2e/support/terminal.hpp"
#include "sandbox/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using badserver::RawServer;
using namespace std::chrono_literals;

const std::string kNetworkFailure = "FAILED\n\nError getting response, check your network connection.\n\n\n";

// Logged in, in developer mode, to the service at target; the host's
// HTTPTimeout (seconds, 0 for the default) bounds connecting.
void logInTo(const e2e::TempHome& home, const vcsandbox::Sandbox& sb, const std::string& target, int httpTimeout = 0) {
  sb.layOutHome(home.path(), /*devMode=*/true);
  nlohmann::json cf = nlohmann::json::parse(home.readFile(".cf/config.json"));
  cf["Target"] = target;
  home.writeCfConfig(cf);
  nlohmann::json kx = nlohmann::json::parse(home.readFile(".kestrix/config.json"));
  kx["HTTPTimeout"] = httpTimeout;
  home.writeHostConfig(kx);
}

// A loopback port that nothing listens on.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Only in a network namespace of its own does a failed name lookup
// provably send nothing beyond loopback.
bool onlyLoopback() {
  std::ifstream devices("/proc/net/dev");  // this namespace's interfaces
  std::string line;
  int count = 0;
  while (std::getline(devices, line)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;  // the two heading lines
    const std::string name = line.substr(line.find_first_not_of(' '), colon - line.find_first_not_of(' '));
    if (name != "lo") return false;
    ++count;
  }
  return count == 1;
}

void silentBeforeRequest(int, RawServer& s) {
  while (!s.stopping()) s.pause(100ms);
}

TEST(TransportReasons, StandardErrorNamesTheHostAndTheReason) {
  vcsandbox::SandboxOptions o;
  o.tlsPort = 0;  // HTTPS on an ephemeral port, signed by the stand-in's own authority
  o.httpPort = -1;
  vcsandbox::Sandbox sb(o);
  sb.start();
  const std::string tlsPort = std::to_string(sb.tlsPort());
  const std::string closed = std::to_string(closedPort());
  RawServer silent(silentBeforeRequest);
  e2e::ConnectProxy refusing(403);
  const std::string proxyHost = "127.0.0.1:" + std::to_string(refusing.port());
  const std::string deadProxy = std::to_string(closedPort());

  struct Case {
    std::string name;
    std::string target;
    std::map<std::string, std::string> env;
    int httpTimeout;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"refused",
       "https://containers-api.vc.localhost:" + closed,
       {},
       0,
       "Could not connect to containers-api.vc.localhost:" + closed + ": the connection was refused.\n"},
      {"untrusted certificate",
       "https://containers-api.vc.localhost:" + tlsPort,
       {},
       0,
       "Could not connect to containers-api.vc.localhost:" + tlsPort +
           ": TLS verification failed: the certificate is not signed by a trusted authority.\n"},
      // Trusted, but issued for containers-api.vc.localhost; every name under
      // localhost reaches loopback.
      {"certificate of another host",
       "https://containers-api.localhost:" + tlsPort,
       {{"SSL_CERT_FILE", sb.caFile().string()}},
       0,
       "Could not connect to containers-api.localhost:" + tlsPort +
           ": TLS verification failed: the certificate is issued for another host name.\n"},
      {"timed out",
       silent.url("", "https"),
       {},
       1,
       "No answer from " + silent.url("", "https").substr(8) + ": timed out after 1 s.\n"},
      {"proxy refused",
       "https://containers-api.vc.localhost:" + tlsPort,
       {{"HTTPS_PROXY", refusing.url("alice:s3cret")}},
       0,
       "The proxy " + proxyHost + " did not open a tunnel to containers-api.vc.localhost:" + tlsPort +
           " (HTTP status 403).\n"},
      {"proxy not listening",
       "https://containers-api.vc.localhost:" + tlsPort,
       {{"https_proxy", "http://bob:pa55word@127.0.0.1:" + deadProxy}},
       0,
       "Could not connect to the proxy 127.0.0.1:" + deadProxy + ": the connection was refused.\n"},
  };
  for (auto& tc : cases) {
    e2e::TempHome home;
    logInTo(home, sb, tc.target, tc.httpTimeout);
    auto env = tc.env;
    env["VC_DEV"] = "true";
    auto r = home.run({"groups"}, env);
    EXPECT_EQ(r.status, 1) << tc.name;
    EXPECT_EQ(r.out, kNetworkFailure) << tc.name;
    EXPECT_EQ(r.err, tc.reason) << tc.name;
    for (const char* secret : {"s3cret", "alice", "pa55word", "bob"}) {
      EXPECT_EQ((r.out + r.err).find(secret), std::string::npos) << tc.name << ": " << secret;
    }
  }
  // The refusing proxy was asked once, for the service's host and port.
  EXPECT_EQ(refusing.targets(), std::vector<std::string>{"containers-api.vc.localhost:" + tlsPort});
  EXPECT_EQ(refusing.tunnels(), 0);
}

// Reads the request, then sends `raw` and closes: an answer that began and
// then went wrong.
RawServer::Behaviour answersWith(std::string raw) {
  return [raw](int conn, RawServer& s) {
    if (!s.readRequest(conn)) return;
    RawServer::send(conn, raw);
  };
}

// Once the service has begun its answer, the reason says it answered and
// what went wrong after; "Could not connect" is kept for connecting.
TEST(TransportReasons, AnAnswerThatWentWrongSaysTheHostAnswered) {
  vcsandbox::SandboxOptions o;
  o.tlsPort = -1;
  o.httpPort = 0;
  vcsandbox::Sandbox sb(o);
  sb.start();
  struct Case {
    const char* name;
    std::string raw;
    std::string reason;  // after "HOST answered, but "
  } cases[] = {
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n[{\"Id\":",
       "the connection closed before the whole answer had arrived.\n"},
      {"no HTTP at all", "SSH-2.0-OpenSSH_9.2\r\n", "its answer is not valid HTTP.\n"},
      {"a header without a colon", "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n[]", "its answer is not valid HTTP.\n"},
  };
  for (const auto& c : cases) {
    RawServer server(answersWith(c.raw));
    e2e::TempHome home;
    logInTo(home, sb, server.url(""));
    auto r = home.run({"groups"}, {{"VC_DEV", "true"}});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, kNetworkFailure) << c.name;
    EXPECT_EQ(r.err, server.url("").substr(7) + " answered, but " + c.reason) << c.name;
  }
}

// A peer that takes the connection and the request, then closes it without a
// byte of answer, was reached: the reason says no answer came, not that
// connecting failed.
TEST(TransportReasons, AConnectionClosedBeforeAnyAnswerIsNoFailureToConnect) {
  vcsandbox::SandboxOptions o;
  o.tlsPort = -1;
  o.httpPort = 0;
  vcsandbox::Sandbox sb(o);
  sb.start();
  RawServer server(answersWith(""));
  e2e::TempHome home;
  logInTo(home, sb, server.url(""));
  auto r = home.run({"groups"}, {{"VC_DEV", "true"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kNetworkFailure);
  EXPECT_EQ(r.err, "No answer from " + server.url("").substr(7) + ": Server returned nothing (no headers, no data)\n");
}

// The lookup of a name that cannot exist runs in a network namespace with
// nothing but loopback, its own when the suite does not already run in one,
// so that it provably asks nothing beyond this machine.
TEST(TransportReasons, ANameNotFoundIsNamed) {
  std::vector<std::string> prefix;
  if (!onlyLoopback()) {
    const std::string unshare = fs::exists("/usr/bin/unshare") ? "/usr/bin/unshare" : "/bin/unshare";
    if (!fs::exists(unshare)) GTEST_SKIP() << "no unshare to make a private network namespace";
    std::vector<std::string> words{"--net"};
    if (::geteuid() != 0) words.insert(words.begin(), "--map-root-user");
    const auto tried = e2e::runProcess(unshare,
                                       [&] {
                                         auto w = words;
                                         w.push_back("/bin/true");
                                         return w;
                                       }(),
                                       {});
    if (tried.status != 0) GTEST_SKIP() << "cannot make a private network namespace here: " << tried.err;
    prefix = words;
    prefix.insert(prefix.begin(), unshare);
  }
  vcsandbox::SandboxOptions o;
  o.tlsPort = -1;
  o.httpPort = 0;
  vcsandbox::Sandbox sb(o);
  sb.start();
  e2e::TempHome home;
  logInTo(home, sb, "https://containers-api.vc.invalid");
  const auto env = home.env({{"VC_DEV", "true"}});
  e2e::RunResult r;
  if (prefix.empty()) {
    r = home.run({"groups"}, {{"VC_DEV", "true"}});
  } else {
    std::vector<std::string> args(prefix.begin() + 1, prefix.end());
    args.push_back(e2e::pluginPath());
    args.push_back("groups");
    r = e2e::runProcess(prefix.front(), args, env);
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kNetworkFailure);
  EXPECT_EQ(r.err, "Could not connect to containers-api.vc.invalid: the host name was not found.\n");
}

// Many names sent to a host that refuses: one reason line, not one per name,
// after the per-name report on standard output.
TEST(TransportReasons, SideBySideCallsSayASharedReasonOnce) {
  vcsandbox::SandboxOptions o;
  o.tlsPort = -1;
  o.httpPort = 0;
  vcsandbox::Sandbox sb(o);
  sb.start();
  e2e::TempHome home;
  const std::string closed = std::to_string(closedPort());
  logInTo(home, sb, "http://127.0.0.1:" + closed);
  auto r = home.run({"group-remove", "a", "b", "c"}, {{"VC_DEV", "true"}});
  EXPECT_EQ(r.status, 1);
  const std::string network = "\nError getting response, check your network connection.\n";
  EXPECT_EQ(r.out, "FAILED\n" + network + "\n" + network + "\n" + network + "\n\n");
  EXPECT_EQ(r.err, "Could not connect to 127.0.0.1:" + closed + ": the connection was refused.\n");
}

// Reads the request, stays silent six seconds, then answers an empty list.
void answersAfterSixSeconds(int conn, RawServer& s) {
  if (!s.readRequest(conn)) return;
  s.pause(6000ms);
  RawServer::send(
      conn, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n[]");
}

TEST(TransportReasons, ASilentServiceIsNamedOnATerminalOnly) {
  vcsandbox::SandboxOptions o;
  o.tlsPort = -1;
  o.httpPort = 0;
  vcsandbox::Sandbox sb(o);
  sb.start();
  RawServer slowForTerminal(answersAfterSixSeconds);
  RawServer slowForPipe(answersAfterSixSeconds);
  e2e::TempHome onTerminal, piped;
  logInTo(onTerminal, sb, slowForTerminal.url(""));
  logInTo(piped, sb, slowForPipe.url(""));
  const std::map<std::string, std::string> dev = {{"VC_DEV", "true"}};
  auto pipedRun = std::async(std::launch::async, [&] { return piped.run({"groups", "-q"}, dev); });
  auto t = e2e::runOnTerminal(onTerminal, {"groups", "-q"}, dev);
  auto p = pipedRun.get();

  const std::string host = slowForTerminal.url("").substr(7);
  ASSERT_EQ(t.status, 0) << t.out;
  const std::string note = "\rWaiting for an answer from " + host + " (5 s)...\x1b[K";
  const std::size_t shown = t.out.find(note);
  ASSERT_NE(shown, std::string::npos) << t.out;
  // Erased before anything else is written, and nothing else on its line.
  const std::size_t erased = t.out.find("\r\x1b[K", shown + note.size());
  ASSERT_NE(erased, std::string::npos) << t.out;
  for (std::size_t at = shown + note.size(); at < erased;) {
    ASSERT_EQ(t.out.compare(at, 28 + host.size(), "\rWaiting for an answer from " + host), 0) << t.out;
    at = t.out.find("\x1b[K", at) + 3;
  }
  EXPECT_EQ(t.out.substr(0, shown), "");
  EXPECT_EQ(t.out.substr(erased + 4), "");  // an empty list prints nothing

  ASSERT_EQ(p.status, 0) << p.out << p.err;
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(p.out, "");
}

}  // namespace
