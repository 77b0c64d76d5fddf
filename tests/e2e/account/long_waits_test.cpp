// Waits that outlast a limit, through the built executable: wait-status
// --timeout ends a request in flight when the time is up, and unprovision and
// reprovision wait for the service's answer past the stall limit, which a
// test build lets a test shorten (VC_TEST_STALL_SECONDS).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e/bad_server/raw_server.hpp"
#include "e2e/init/fake_docker.hpp"
#include "e2e/support/harness.hpp"
#include "e2e/support/sandbox_home.hpp"
#include "e2e/support/terminal.hpp"
#include "sandbox/sandbox.hpp"

namespace {

using badserver::RawServer;
using namespace std::chrono_literals;

const std::string kNetwork = "\nError getting response, check your network connection.\n";

// The plugin, killed by the test's own guard if it has not ended a minute
// later (status 124): a wait that is not bounded fails instead of hanging.
e2e::RunResult runGuarded(const e2e::TempHome& home, const std::vector<std::string>& words,
                          const std::map<std::string, std::string>& env) {
  std::vector<std::string> args{"--kill-after=5", "60", e2e::pluginPath()};
  args.insert(args.end(), words.begin(), words.end());
  return e2e::runProcess("/usr/bin/timeout", args, home.env(env));
}

std::string statusHead(std::size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) +
         "\r\nConnection: close\r\n\r\n";
}

// A settled status, padded with blanks and sent at 1,100 bytes a second for
// 20 s: above the rate floor, so only a bound on the whole wait ends it sooner.
void trickleSettled(int conn, RawServer& s) {
  if (!s.readRequest(conn)) return;
  std::string body = R"({"NameOrId":"web","Transient":false,"Status":"Running"})";
  body.resize(22'000, ' ');
  if (!RawServer::send(conn, statusHead(body.size()))) return;
  for (std::size_t sent = 0; sent < body.size() && !s.stopping(); sent += 110) {
    if (!RawServer::send(conn, body.substr(sent, 110))) return;
    s.pause(100ms);
  }
}

void silent(int conn, RawServer& s) {
  s.readRequest(conn);
  while (!s.stopping()) s.pause(100ms);
}

class LongWaits : public ::testing::Test {
 protected:
  // Logged in, in developer mode, against a raw server on loopback.
  void point(const RawServer& server) {
    home.logIn(server.url("", "http").replace(7, 9, "containers-api.vc.localhost"));
    home.writeHostConfig({{"ColorEnabled", "false"}, {"CheckCLIVersionDisabled", true}});
  }
  e2e::TempHome home;
};

// --timeout 2 against a service that never answers, one that trickles a
// settled status slower than the time allows, and one that answers once and
// then falls silent: the request in flight is cut when the time is up, and
// the command ends with the timeout message, which says what the service
// last reported, or that it gave no answer at all.
TEST_F(LongWaits, WaitStatusTimeoutEndsTheRequestInFlight) {
  std::atomic<int> answered{0};
  struct Case {
    const char* name;
    RawServer::Behaviour behaviour;
    std::string out;
  } cases[] = {
      {"silent", silent, "FAILED\nThe service gave no answer about web within 2 s.\n\n"},
      {"a trickle above the rate floor", trickleSettled,
       "FAILED\nThe service gave no answer about web within 2 s.\n\n"},
      {"one transient answer, then silence",
       [&answered](int conn, RawServer& s) {
         if (answered++ > 0) return silent(conn, s);
         if (!s.readRequest(conn)) return;
         const std::string body = R"({"NameOrId":"web","Transient":true,"Status":"BUILDING"})";
         RawServer::send(conn, statusHead(body.size()) + body);
       },
       "FAILED\nweb is still in a transient state (BUILDING) after 2 s.\n\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(c.behaviour);
    point(server);
    const auto r = runGuarded(home, {"wait-status", "web", "--timeout", "2"}, {{"VC_DEV", "true"}});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

class LongOperations : public ::testing::Test {
 protected:
  LongOperations() : docker(home) {}
  void SetUp() override { sb = e2e::startSandbox(home, /*devMode=*/true); }
  // The stall limit cut to a second; with the request's own bytes in
  // libcurl's five-second speed average it ends a silent wait after about
  // five seconds, so a service thinking for eight outlasts it.
  std::map<std::string, std::string> env() const {
    return docker.env({{"VC_DEV", "true"}, {"VC_TEST_STALL_SECONDS", "1"}});
  }
  void delay(const std::string& method, const std::string& path, std::chrono::milliseconds by) {
    sb->addOverride({.method = method, .path = path, .delay = by});
  }

  e2e::TempHome home;
  e2e::FakeDocker docker;
  std::unique_ptr<vcsandbox::Sandbox> sb;
};

// The service answers unprovision and reprovision after longer than the stall
// limit: both wait, succeed, and reprovision goes on to the initialisation
// and the location check. Another call as slow fails at the stall limit.
TEST_F(LongOperations, UnprovisionAndReprovisionOutwaitTheStallLimit) {
  delay("GET", "/v3/registry/namespaces", 8s);
  const auto slowQuery = runGuarded(home, {"namespace-get"}, env());
  EXPECT_EQ(slowQuery.status, 1) << "the stall limit is not a second: " << slowQuery.out << slowQuery.err;
  EXPECT_EQ(slowQuery.out, "FAILED\n" + kNetwork + "\n\n");
  EXPECT_NE(slowQuery.err.find("timed out after 1 s"), std::string::npos) << slowQuery.err;
  sb->clearOverrides();

  delay("PUT", "/v3/service/reprovision/*", 8s);
  const auto moved = runGuarded(home, {"reprovision", "-f", "eu-de"}, env());
  EXPECT_EQ(moved.status, 0) << moved.out << moved.err;
  EXPECT_EQ(moved.out.rfind("Removing Vorlan containers and relocating service location. This may take a few "
                            "moments...\n{\n",
                            0),
            0u)
      << moved.out;
  EXPECT_NE(moved.out.find("Updating login tokens for new service location..."), std::string::npos) << moved.out;
  EXPECT_NE(moved.out.find("Service location is set to: "), std::string::npos) << moved.out;
  EXPECT_EQ(moved.out.find("Error getting response"), std::string::npos) << moved.out;
  EXPECT_EQ(sb->requests("PUT", "/v3/service/reprovision/eu-de").size(), 1u);

  delay("DELETE", "/v3/service/instance", 8s);
  const auto gone = runGuarded(home, {"unprovision", "--force"}, env());
  EXPECT_EQ(gone.status, 0) << gone.out << gone.err;
  EXPECT_EQ(gone.out, "Removing Vorlan Containers. This may take a few moments...\nOK\n");
  EXPECT_EQ(gone.err, "");
  EXPECT_EQ(sb->requests("DELETE", "/v3/service/instance").size(), 1u);
}

// On a terminal, the note of a long silent wait says what it waits for and
// that Ctrl-C only stops the waiting.
TEST_F(LongOperations, TheWaitingNoteSaysCtrlCStopsOnlyTheWaiting) {
  delay("DELETE", "/v3/service/instance", 7s);
  const auto r = e2e::runOnTerminal(home, {"unprovision", "-f"}, env());
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string host = sb->apiHost() + ":" + std::to_string(sb->httpPort());
  EXPECT_NE(r.out.find("\rWaiting for " + host +
                       " to finish the operation, which may take minutes (5 s). Ctrl-C stops waiting; the service "
                       "may still finish it.\x1b[K"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Error getting response"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("OK"), std::string::npos) << r.out;
}

}  // namespace
