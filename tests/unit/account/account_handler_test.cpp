// The account handlers in this process against the stand-in service in
// developer mode (token headers over plain HTTP on loopback).
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <initializer_list>
#include <regex>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "containers-plugin/commands/account/account_plugin.hpp"
#include "containers-plugin/core/kx_catalogue.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/progress.hpp"
#include "unit/support/handler_env.hpp"

namespace {

using vc::Words;
namespace account = vc::account;

class AccountHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // The status line of a wait, as a terminal would receive it.
  std::ostringstream err;
  handlertest::HandlerEnv h;
};

// Time for a wait that passes only when the wait pauses: a pause moves the
// clock to its end at once and is recorded, so the schedule is read exactly.
struct FakeTime {
  using time_point = std::chrono::steady_clock::time_point;
  time_point now{};
  std::vector<std::chrono::milliseconds> pauses;
  int ctrlCInPause = -1;    // the pause (from 0) that Ctrl-C cuts short
  int ctrlCAfterPoll = -1;  // the poll (from 1) during which Ctrl-C came
  int polls = 0;

  vc::account::WaitClock clock() {
    return {[this] { return now; },
            [this](time_point until) {
              if (static_cast<int>(pauses.size()) == ctrlCInPause) {
                pauses.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(until - now));
                return false;
              }
              pauses.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(until - now));
              now = until;
              return true;
            },
            [this] { return ++polls == ctrlCAfterPoll; }};
  }
};

std::vector<std::chrono::milliseconds> ms(std::initializer_list<long> values) {
  std::vector<std::chrono::milliseconds> out;
  for (long v : values) out.emplace_back(v);
  return out;
}

// The info table with its first row (the current time) taken out and checked
// for its shape.
std::string withoutDateRow(const std::string& out) {
  std::istringstream in(out);
  std::string line, rest;
  int n = 0;
  while (std::getline(in, line)) {
    if (++n == 2) {
      EXPECT_TRUE(std::regex_match(
          line, std::regex(R"(Date/Time {16}\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d*[1-9])? \+0000 UTC   )")))
          << line;
      continue;
    }
    rest += line + "\n";
  }
  return rest;
}

void seedAccount(vcsandbox::Sandbox& sb) {
  sb.setLimits({{"containers", -1}, {"floating_ips", 4}, {"memory_MB", 0}, {"vcpu", 8}});
  sb.setEnvironment("eu-gb");
  sb.addIp("198.51.100.7", "c-1");
  sb.addIp("198.51.100.8", "");
  sb.addIp("198.51.100.9", "c-2");
}

// Every row after the time; the host rows depend on the sandbox's port.
std::string infoRows(const vc::CommandEnv& env, bool orgAndSpace) {
  std::string out =
      "Debug mode               false   \n"
      "VXS host/url             " +
      env.service.url() +
      "   \n"
      "Registry host            registry." +
      env.service.url().substr(env.service.url().find("://") + 3) +
      "   \n"
      "Kestrix api host/url     " +
      env.apiEndpoint + "   \n";
  if (orgAndSpace) {
    out +=
        "Kestrix Org              demo-org(7c41e0f2-0000-4000-8000-0000000000org)   \n"
        "Kestrix Space            dev(5a9d3e1c-0000-4000-8000-00000000space)   \n";
  }
  return out +
         "VXS CLI Version          1.0.0   \n"
         "VXS API Version          3.0.0 sandbox 2024-01-01T00:00:00Z   \n"
         "Namespace                demo   \n"
         "Environment name         eu-gb   \n"
         "Containers limit         Unlimited   \n"
         "Containers usage         0   \n"
         "Containers running       0   \n"
         "CPU limit (cores)        8   \n"
         "CPU usage (cores)        0   \n"
         "Memory limit(MB)         0   \n"
         "Memory usage(MB)         0   \n"
         "Floating IPs limit       4   \n"
         "Floating IPs allocated   3   \n"
         "Public IPs bound         2   \n";
}

const std::string kHeaderRow = std::string(25, ' ') + "    \n";

TEST_F(AccountHandlers, InfoRowsInOrder) {
  seedAccount(h.sandbox);
  // No call is answered until all five are waiting at once: one sent after
  // another's answer would leave the rest to time out with 503.
  h.sandbox.addOverride({.method = "GET", .path = "/v3/*", .gate = 5, .gateTimeout = std::chrono::seconds(10)});
  account::GetInfo(h.env);
  EXPECT_EQ(withoutDateRow(h.out()), kHeaderRow + infoRows(h.env, true));

  // The four calls and the messages side by side, each with the token headers.
  auto reqs = h.sandbox.requests();
  ASSERT_EQ(reqs.size(), 5u);
  std::multiset<std::string> targets;
  for (const auto& r : reqs) targets.insert(r.target);
  EXPECT_EQ(targets,
            (std::multiset<std::string>{"/v3/containers/version", "/v3/registry/namespaces", "/v3/containers/usage",
                                        "/v3/containers/floating-ips?all=true", "/v3/containers/messages"}));
  for (const auto& r : reqs) EXPECT_EQ(r.header("X-Auth-Token"), h.sandbox.token()) << r.target;
}

TEST_F(AccountHandlers, InfoLeavesOutOrgAndSpaceWithoutTheirNames) {
  seedAccount(h.sandbox);
  h.env.orgName.clear();
  h.env.spaceName.clear();
  account::GetInfo(h.env);
  EXPECT_EQ(withoutDateRow(h.out()), kHeaderRow + infoRows(h.env, false));
}

TEST_F(AccountHandlers, InfoVersionRowMatchesTheMetadata) {
  const auto v = vc::BuildMetadata().Version;
  account::GetInfo(h.env);
  const std::string row = "VXS CLI Version          " + std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." +
                          std::to_string(v.Build) + "   \n";
  EXPECT_NE(h.out().find(row), std::string::npos) << h.out();
}

TEST_F(AccountHandlers, InfoSystemMessagesFollowTheTable) {
  seedAccount(h.sandbox);
  h.sandbox.setMessages({{{"message", "Maintenance at 10% load"}, {"created_date", "2024-05-01"}},
                         {{"message", "Second"}, {"created_date", "2024-05-02"}}});
  account::GetInfo(h.env);
  const std::string stars(18, '*');
  EXPECT_EQ(withoutDateRow(h.out()), kHeaderRow + infoRows(h.env, true) + stars + "\n* SYSTEM MESSAGE *\n" + stars +
                                         "\nMaintenance at 10% load || Creation Time: 2024-05-01\n"
                                         "Second || Creation Time: 2024-05-02\n");
}

TEST_F(AccountHandlers, InfoFailingCallPrintsOnlyItsFailure) {
  struct Case {
    const char* path;
  } cases[] = {{"/v3/containers/usage"}, {"/v3/containers/version"}, {"/v3/containers/floating-ips"}};
  for (const auto& c : cases) {
    h.clearOut();
    h.sandbox.clearOverrides();
    h.sandbox.addOverride({.method = "GET", .path = c.path, .status = 500, .body = "usage is down"});
    auto end = h.ending([&] { account::GetInfo(h.env); });
    EXPECT_EQ(end.status, 1) << c.path;
    EXPECT_EQ(end.out, "FAILED\n\nusage is down\n\n\n") << c.path;
  }
}

TEST_F(AccountHandlers, InfoFailingMessagesComeAfterTheTable) {
  seedAccount(h.sandbox);
  h.sandbox.addOverride({.method = "GET", .path = "/v3/containers/messages", .status = 503, .body = "later"});
  auto end = h.ending([&] { account::GetInfo(h.env); });
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(withoutDateRow(end.out), kHeaderRow + infoRows(h.env, true) + "FAILED\n\nlater\n\n\n");
}

TEST_F(AccountHandlers, NamespaceGetPrintsTheNamespace) {
  account::GetNamespace(h.env);
  EXPECT_EQ(h.out(), "demo\n");
}

TEST_F(AccountHandlers, NamespaceSetSendsTheTokenHeadersAndOneSegment) {
  h.sandbox.setNamespace("");
  account::SetNamespace(h.env, {"set", "acme-images"});
  EXPECT_EQ(h.out(), "acme-images\n");
  auto reqs = h.sandbox.requests("PUT", "/v3/registry/namespaces/*");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("X-Auth-Token"), h.sandbox.token());
  EXPECT_EQ(reqs[0].header("X-Auth-Project-Id"), h.sandbox.options().spaceGuid);

  // A refused name shows the service's answer.
  h.clearOut();
  auto refused = h.ending([&] { account::SetNamespace(h.env, {"set", "Bad"}); });
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("must be 4 to 30"), std::string::npos) << refused.out;

  // A slash or a blank stays inside the one name.
  for (const auto& [name, target] : std::vector<std::pair<std::string, std::string>>{
           {"../tlskey", "/v3/registry/namespaces/..%2Ftlskey"}, {"a b", "/v3/registry/namespaces/a%20b"}}) {
    auto end = h.ending([&] { account::SetNamespace(h.env, {"set", name}); });
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(h.sandbox.requests().back().target, target);
  }
}

TEST_F(AccountHandlers, UnprovisionForcedSendsWithoutAsking) {
  for (const char* force : {"-f", "--force"}) {
    h.clearOut();
    h.sandbox.clearRequests();
    h.sandbox.setProvisioned(true);
    account::UnprovisionSpace(h.env, {"unprovision", force});
    EXPECT_EQ(h.out(), "Removing Vorlan Containers. This may take a few moments...\nOK\n");
    auto reqs = h.sandbox.requests("DELETE", "/v3/service/instance");
    ASSERT_EQ(reqs.size(), 1u) << force;
    EXPECT_EQ(reqs[0].header("X-Auth-Token"), h.sandbox.token());
  }
}

TEST_F(AccountHandlers, UnprovisionConfirmedByYesInAnyCase) {
  h.input("  YES \n");
  account::UnprovisionSpace(h.env, {"unprovision"});
  // The question itself goes to the terminal; the end-to-end tests read it.
  EXPECT_EQ(h.out(),
            "Proceeding to unprovision the service...\n"
            "Removing Vorlan Containers. This may take a few moments...\nOK\n");
  EXPECT_EQ(h.sandbox.requests("DELETE", "/v3/service/instance").size(), 1u);
}

TEST_F(AccountHandlers, UnprovisionRefusedSendsNothing) {
  for (const char* answer : {"y\n", "\n", "", "yes please\n"}) {
    h.clearOut();
    h.input(answer);
    auto end = h.ending([&] { account::UnprovisionSpace(h.env, {"unprovision"}); });
    EXPECT_EQ(end.status, 1) << answer;
    EXPECT_NE(end.out.find("FAILED\nCanceling unprovision operation\n"), std::string::npos) << end.out;
  }
  EXPECT_TRUE(h.sandbox.requests().empty());
}

TEST_F(AccountHandlers, UnprovisionFailureShowsTheServiceAnswer) {
  h.sandbox.setProvisioned(false);
  auto end = h.ending([&] { account::UnprovisionSpace(h.env, {"unprovision", "-f"}); });
  EXPECT_EQ(end.status, 1);
  EXPECT_NE(end.out.find("NO_SERVICE_INSTANCE"), std::string::npos) << end.out;
  EXPECT_EQ(end.out.find("OK"), std::string::npos) << end.out;
}

TEST_F(AccountHandlers, ReprovisionToATargetThenInitialisesAgain) {
  std::vector<Words> initialised;
  auto init = [&](const Words& w) {
    initialised.push_back(w);
    h.env.ui->Say("init ran");
  };
  account::ReprovisionSpace(h.env, {"reprovision", "eu-de", "-f"}, init);
  EXPECT_EQ(h.out(),
            "Removing Vorlan containers and relocating service location. This may take a few moments...\n"
            "{\n"
            "    \"Environment\": \"sandbox-eu-de\",\n"
            "    \"status\": \"reprovisioned\",\n"
            "    \"target\": \"eu-de\"\n"
            "}\n"
            "\n"
            "OK\n"
            "Updating login tokens for new service location...\n"
            "init ran\n"
            "OK\n"
            "Validating service location...\n"
            "Service location is set to: sandbox-eu-de\n"
            "OK\n");
  ASSERT_EQ(initialised.size(), 1u);
  EXPECT_EQ(initialised[0], (Words{"reprovision", "eu-de", "-f"}));
  auto put = h.sandbox.requests("PUT", "/v3/service/reprovision/*");
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].target, "/v3/service/reprovision/eu-de");
  EXPECT_EQ(put[0].header("X-Auth-Token"), h.sandbox.token());
}

TEST_F(AccountHandlers, ReprovisionTargetWordChoice) {
  struct Case {
    Words words;
    const char* target;
  } cases[] = {
      {{"reprovision", "-f"}, "default"},
      {{"reprovision", "--force", "us-south"}, "us-south"},
      {{"reprovision", "us-south", "--force"}, "us-south"},
      {{"reprovision", "a/b", "-f"}, "a%2Fb"},
  };
  for (const auto& c : cases) {
    h.sandbox.clearRequests();
    h.sandbox.clearOverrides();
    h.sandbox.addOverride({.method = "PUT", .path = "/v3/service/reprovision/*", .status = 200, .body = "{}"});
    account::ReprovisionSpace(h.env, c.words, [](const Words&) {});
    auto put = h.sandbox.requests("PUT", "/v3/service/reprovision/*");
    ASSERT_EQ(put.size(), 1u);
    EXPECT_EQ(put[0].target, std::string("/v3/service/reprovision/") + c.target);
  }
}

TEST_F(AccountHandlers, ReprovisionPrintsTheAnswerWithFourBlanks) {
  h.sandbox.addOverride({.method = "PUT", .path = "/v3/service/reprovision/*", .status = 200, .body = R"({"a":1})"});
  account::ReprovisionSpace(h.env, {"reprovision", "-f"}, [](const Words&) {});
  EXPECT_NE(h.out().find("...\n{\n    \"a\": 1\n}\n\nOK\n"), std::string::npos) << h.out();

  h.clearOut();
  h.sandbox.clearOverrides();
  h.sandbox.addOverride({.method = "PUT",
                         .path = "/v3/service/reprovision/*",
                         .status = 200,
                         .body = "done",
                         .contentType = "text/plain"});
  account::ReprovisionSpace(h.env, {"reprovision", "-f"}, [](const Words&) {});
  EXPECT_NE(h.out().find("...\nnull\n\nOK\n"), std::string::npos) << h.out();
}

TEST_F(AccountHandlers, ReprovisionRefusedOrFailedNeverInitialises) {
  bool initialised = false;
  auto init = [&](const Words&) { initialised = true; };

  h.input("no\n");
  auto refused = h.ending([&] { account::ReprovisionSpace(h.env, {"reprovision"}, init); });
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "FAILED\nCanceling reprovision operation\n\n");
  EXPECT_TRUE(h.sandbox.requests().empty());

  h.clearOut();
  h.sandbox.addOverride(
      {.method = "PUT", .path = "/v3/service/reprovision/*", .status = 404, .body = "no such target"});
  auto failed = h.ending([&] { account::ReprovisionSpace(h.env, {"reprovision", "mars", "-f"}, init); });
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.out.find("FAILED\n\nno such target\n"), std::string::npos) << failed.out;
  EXPECT_FALSE(initialised);
}

TEST_F(AccountHandlers, ReprovisionWithTwoTargetsIsAUsageFailure) {
  auto end = h.ending([&] { account::ReprovisionSpace(h.env, {"reprovision", "eu-de", "us-south", "-f"}, {}); });
  EXPECT_EQ(end.status, 1);
  EXPECT_NE(end.out.find("Incorrect Usage.\n"), std::string::npos) << end.out;
  EXPECT_NE(end.out.find("   kestrix vc reprovision [TARGET_CLOUD_ID] [--force, -f]\n"), std::string::npos);
  EXPECT_TRUE(h.sandbox.requests().empty());
}

TEST_F(AccountHandlers, ReprovisionGoesOnWhenInitialisationStopsEarlyWithoutFailing) {
  account::ReprovisionSpace(h.env, {"reprovision", "-f"}, [](const Words&) { throw kestrix::Abort::Status(0); });
  EXPECT_NE(h.out().find("Service location is set to: sandbox-default\nOK\n"), std::string::npos) << h.out();

  h.clearOut();
  auto end = h.ending([&] {
    account::ReprovisionSpace(h.env, {"reprovision", "-f"}, [&](const Words&) { h.env.ui->Failed("init broke"); });
  });
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.out.find("Validating"), std::string::npos) << end.out;
}

TEST_F(AccountHandlers, WaitPollsUntilTheStateSettles) {
  h.sandbox.addGroup("web", 1);
  h.sandbox.setTransient("web", 2);
  kestrix::terminal::Progress progress(err, /*enabled=*/true);
  FakeTime time;
  account::WaitStatus(h.env, {"wait", "status", "web"}, progress, time.clock());
  EXPECT_EQ(h.out(), "OK\n");
  EXPECT_EQ(time.pauses, ms({500, 1000}));
  auto reqs = h.sandbox.requests("GET", "/v3/containers/web/status");
  EXPECT_EQ(reqs.size(), 3u);
  EXPECT_EQ(h.sandbox.requests().size(), 3u);

  // The status line lives on the error stream and is gone before OK.
  const std::string line = err.str();
  EXPECT_NE(line.find("Waiting for web: BUILDING (request 1, 0.0 s)"), std::string::npos) << line;
  EXPECT_NE(line.find("Waiting for web: BUILDING (request 2, 0.5 s)"), std::string::npos) << line;
  EXPECT_EQ(line.find("request 3"), std::string::npos) << line;
  EXPECT_EQ(line.substr(line.size() - 4), "\r\x1b[K");
}

TEST_F(AccountHandlers, WaitEndsAfterOneAnswerThatIsNotTransient) {
  struct Case {
    const char* body;
  } cases[] = {{R"({"NameOrId":"web","Transient":false,"Status":"Running"})"},
               {R"({"NameOrId":"web","Status":"BUILDING"})"},
               {"not json"}};
  for (const auto& c : cases) {
    h.clearOut();
    h.sandbox.clearRequests();
    h.sandbox.clearOverrides();
    h.sandbox.addOverride({.method = "GET", .path = "/v3/containers/*/status", .status = 200, .body = c.body});
    kestrix::terminal::Progress progress(err, true);
    FakeTime time;
    account::WaitStatus(h.env, {"wait", "status", "web"}, progress, time.clock());
    EXPECT_EQ(h.out(), "OK\n") << c.body;
    EXPECT_TRUE(time.pauses.empty()) << c.body;
    EXPECT_EQ(h.sandbox.requests().size(), 1u) << c.body;
  }
  EXPECT_EQ(err.str(), "");
}

TEST_F(AccountHandlers, WaitFailureEndsTheLoopWithTheServiceAnswer) {
  kestrix::terminal::Progress progress(err, true);
  auto end = h.ending([&] { account::WaitStatus(h.env, {"wait", "status", "nope/../x"}, progress); });
  EXPECT_EQ(end.status, 1);
  EXPECT_NE(end.out.find("FAILED\n"), std::string::npos);
  EXPECT_NE(end.out.find("NOT_FOUND"), std::string::npos) << end.out;
  auto reqs = h.sandbox.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/v3/containers/nope%2F..%2Fx/status");
}

TEST(WaitPacing, PausesStartAtHalfASecondAndDoubleUpToFour) {
  const std::pair<long, long> cases[] = {{1, 500},  {2, 1000},  {3, 2000},       {4, 4000},
                                         {5, 4000}, {60, 4000}, {LONG_MAX, 4000}};
  for (const auto& [answers, pause] : cases) EXPECT_EQ(account::pauseAfter(answers).count(), pause) << answers;
}

// --timeout: the pause before the deadline is cut to it, the last poll comes
// at the deadline, and a state still passing then ends the command.
TEST_F(AccountHandlers, WaitGivesUpAtTheTimeoutAfterOneLastPoll) {
  struct Case {
    const char* label;
    int transient;  // answers before the state settles
    Words words;
    int status;
    std::string out;
    std::vector<std::chrono::milliseconds> pauses;
  } cases[] = {
      {"runs out",
       100,
       {"wait", "status", "web", "--timeout", "5"},
       1,
       "FAILED\nweb is still in a transient state (BUILDING) after 5 s.\n\n",
       ms({500, 1000, 2000, 1500})},
      {"settles at the deadline", 4, {"wait", "status", "web", "--timeout=5"}, 0, "OK\n", ms({500, 1000, 2000, 1500})},
      {"shorter than the first pause",
       100,
       {"wait", "status", "web", "-timeout", "1"},
       1,
       "FAILED\nweb is still in a transient state (BUILDING) after 1 s.\n\n",
       ms({500, 500})},
      {"longer than the wait", 3, {"wait", "status", "web", "--timeout", "86400"}, 0, "OK\n", ms({500, 1000, 2000})},
  };
  h.sandbox.addGroup("web", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    h.clearOut();
    h.sandbox.clearRequests();
    h.sandbox.setTransient("web", c.transient);
    std::ostringstream line;
    kestrix::terminal::Progress progress(line, true);
    FakeTime time;
    int status = 0;
    std::string out;
    if (c.status == 0) {
      account::WaitStatus(h.env, c.words, progress, time.clock());
      out = h.out();
    } else {
      auto end = h.ending([&] { account::WaitStatus(h.env, c.words, progress, time.clock()); });
      status = end.status;
      out = end.out;
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(time.pauses, c.pauses);
    EXPECT_EQ(h.sandbox.requests().size(), c.pauses.size() + 1);
    // The line is gone before the result is printed.
    EXPECT_EQ(line.str().substr(line.str().size() - 4), "\r\x1b[K");
  }
}

// Ctrl-C in a pause or during a request: the line is erased and the command
// ends with 130, printing nothing more and sending nothing more.
TEST_F(AccountHandlers, WaitEndsWith130OnCtrlC) {
  struct Case {
    const char* label;
    int inPause;
    int afterPoll;
    std::size_t requests;
  } cases[] = {
      {"in the first pause", 0, -1, 1}, {"in the third pause", 2, -1, 3}, {"during the second poll", -1, 2, 2}};
  h.sandbox.addGroup("web", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    h.clearOut();
    h.sandbox.clearRequests();
    h.sandbox.setTransient("web", 100);
    std::ostringstream line;
    kestrix::terminal::Progress progress(line, true);
    FakeTime time;
    time.ctrlCInPause = c.inPause;
    time.ctrlCAfterPoll = c.afterPoll;
    auto end = h.ending([&] { account::WaitStatus(h.env, {"wait", "status", "web"}, progress, time.clock()); });
    EXPECT_EQ(end.status, 130);
    EXPECT_EQ(end.out, "");
    EXPECT_EQ(h.sandbox.requests().size(), c.requests);
    EXPECT_NE(line.str().find("Waiting for web"), std::string::npos);
    EXPECT_EQ(line.str().substr(line.str().size() - 4), "\r\x1b[K");
  }
}

TEST_F(AccountHandlers, WaitRefusesATimeoutOutsideOneSecondToADay) {
  h.sandbox.addGroup("web", 1);
  for (const char* value : {"0", "-1", "86401", "30s", "1.5", "", "0x"}) {
    SCOPED_TRACE(value);
    FakeTime time;
    kestrix::terminal::Progress progress(err, false);
    auto end = h.ending([&] {
      account::WaitStatus(h.env, {"wait", "status", "web", std::string("--timeout=") + value}, progress, time.clock());
    });
    EXPECT_EQ(end.status, 2);
    EXPECT_TRUE(h.sandbox.requests().empty());
  }
}

TEST_F(AccountHandlers, WaitWithoutANameIsAUsageFailure) {
  auto end = h.ending([&] { account::WaitStatus(h.env, {"wait", "status"}); });
  EXPECT_EQ(end.status, 1);
  EXPECT_NE(end.out.find("   kestrix vc wait-status [NAME]\n"), std::string::npos) << end.out;
  EXPECT_TRUE(h.sandbox.requests().empty());
}

}  // namespace
