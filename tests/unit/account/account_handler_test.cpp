// The account handlers in this process against the fake service in developer
// mode: what each one sends and prints.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <initializer_list>
#include <regex>
#include <set>
#include <string>
#include <sstream>
#include <utility>
#include <vector>

#include "containers-plugin/commands/account/account_plugin.hpp"
#include "containers-plugin/core/kx_catalogue.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/progress.hpp"
#include "unit/support/fake_env.hpp"

namespace {

using vc::Words;
namespace account = vc::account;

// Calls the account handlers directly and checks their output, their exit status and the requests
// recorded by a fake service. A test first scripts answers by method and path, then runs a
// handler, then reads the output and the recorded calls. Where a handler is expected to end the
// command, the call is wrapped in ending(), which hands back the status and the text. Tests that
// loop over cases point the environment at a new fake and clear the output on each pass, so counts
// start from zero. The wait tests pass in AccountClock, so their pauses take no real time.
class AccountHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The info table prints local time, and infoWithoutDateRow accepts only "+0000 UTC", so the
    // zone of the machine must not show through.
    setenv("TZ", "UTC", 1);
    // Makes the C library read TZ again; a zone loaded earlier in the process could otherwise stay
    // in force.
    tzset();
  }
  // The status line of a wait, as a terminal would receive it.
  std::ostringstream err;
  handlertest::FakeEnv h;
};

// A status answer of a wait.
std::string statusAnswer(bool transient, const std::string& status) {
  return nlohmann::json{{"NameOrId", "web"}, {"Transient", transient}, {"Status", status}}.dump();
}

// A group that stays BUILDING for its first answers, then is Running.
void scriptSettling(handlertest::FakeService& fake, int transientAnswers) {
  // Answers for one path are handed out in the order they were added: with 2 transient answers the
  // third poll is the first to see Running, and with 0 the first poll does.
  for (int i = 0; i < transientAnswers; ++i) {
    fake.answer("GET", "/v3/containers/web/status", 200, statusAnswer(true, "BUILDING"));
  }
  fake.answer("GET", "/v3/containers/web/status", 200, statusAnswer(false, "Running"));
}

// Time for a wait that passes only when the wait pauses: a pause moves the
// clock to its end at once and is recorded, so the schedule is read exactly.
struct AccountClock {
  using time_point = std::chrono::steady_clock::time_point;
  // Starts at the zero point of the clock. Only differences between time points are used, so the
  // start value has no effect.
  time_point now{};
  std::vector<std::chrono::milliseconds> pauses;
  // With -1 the interruption is off, because the number of recorded pauses is never negative.
  int ctrlCInPause = -1;    // the pause (from 0) that Ctrl-C cuts short
  // Counted from 1 because the counter is raised before it is compared; -1 again means that no
  // poll is interrupted.
  int ctrlCAfterPoll = -1;  // the poll (from 1) during which Ctrl-C came
  int polls = 0;

  // The three callables read the time, pause until a given time (false means the pause was cut
  // short) and tell after a poll whether Ctrl-C came. They hold a pointer to this object, so it
  // must stay in place and outlive the wait that uses them.
  vc::account::WaitClock clock() {
    return {[this] { return now; },
            [this](time_point until) {
              // The size is taken before this pause is recorded, so it is the pause's index from
              // 0: with ctrlCInPause = 2, two pauses are already in the list and the third is cut.
              // An interrupted pause is still recorded, at its planned length, but the clock does
              // not move.
              if (static_cast<int>(pauses.size()) == ctrlCInPause) {
                pauses.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(until - now));
                return false;
              }
              // The length has to be taken before the clock moves; after the next line the
              // difference would be zero.
              pauses.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(until - now));
              now = until;
              return true;
            },
            [this] { return ++polls == ctrlCAfterPoll; }};
  }
};

std::vector<std::chrono::milliseconds> pausesMs(std::initializer_list<long> values) {
  std::vector<std::chrono::milliseconds> out;
  // The constructor of milliseconds from a plain number is explicit, so the values are built in
  // place and not copied from the list directly.
  for (long v : values) out.emplace_back(v);
  return out;
}

// The info table with its first row (the current time) taken out and checked
// for its shape.
std::string infoWithoutDateRow(const std::string& out) {
  std::istringstream in(out);
  std::string line, rest;
  int n = 0;
  while (std::getline(in, line)) {
    if (++n == 2) {
      // The whole line must match. "Date/Time" has 9 characters and 16 blanks follow, which fills
      // the 25-column label cell. The fraction of a second is optional and may not end in 0: ".25"
      // passes, ".250" does not.
      EXPECT_TRUE(std::regex_match(
          line, std::regex(R"(Date/Time {16}\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d*[1-9])? \+0000 UTC   )")))
          << line;
      continue;
    }
    // getline removes the line break, so it is put back. A last line without one would gain one
    // here.
    rest += line + "\n";
  }
  return rest;
}

// The five answers of the info report; the one of skip is left out.
void scriptAccount(handlertest::FakeService& fake, const std::string& messages = "[]", const std::string& skip = "") {
  // The values are picked to reach different rows of accountInfoRows: a container limit of -1
  // prints as Unlimited while a memory limit of 0 stays 0, and of the three floating IPs two have
  // a container id, which gives "Public IPs bound 2". Changing a value here means changing the
  // matching row there.
  const std::pair<std::string, std::string> answers[] = {
      {"/v3/containers/version",
       R"({"ApiVersion":"3.0","BuildId":"sandbox","BuildTime":"2024-01-01T00:00:00Z","Os":"linux",)"
       R"("Version":"3.0.0"})"},
      {"/v3/registry/namespaces", R"({"namespace":"demo"})"},
      {"/v3/containers/usage", R"({"AvailableSizes":[{"name":"pico","memory_MB":64}],"Environment":"eu-gb",)"
                               R"("Limits":{"containers":-1,"floating_ips":4,"memory_MB":0,"vcpu":8},)"
                               R"("Usage":{"containers":0,"floating_ips":3,"memory_MB":0,"running":0,"vcpu":0}})"},
      {"/v3/containers/floating-ips", R"([{"IpAddress":"198.51.100.7","Bindings":{"ContainerId":"c-1"}},)"
                                      R"({"IpAddress":"198.51.100.8","Bindings":{"ContainerId":""}},)"
                                      R"({"IpAddress":"198.51.100.9","Bindings":{"ContainerId":"c-2"}}])"},
      {"/v3/containers/messages", messages},
  };
  for (const auto& [path, body] : answers) {
    // The skipped path gets no answer here, so the caller can script a failure for it. Paths are
    // given without a query: the floating IP answer also serves the request that ends in
    // "?all=true".
    if (path != skip) fake.answer("GET", path, 200, body);
  }
}

// The environment the service reports once it is in place again.
void scriptEnvironment(handlertest::FakeService& fake, const std::string& environment) {
  // The name is pasted into the JSON text as it is, so it must not contain quotes or backslashes.
  fake.answer("GET", "/v3/containers/usage", 200, R"({"Environment":")" + environment + R"("})");
}

// Every row after the time, for the fake env's service address: the registry
// host is the service's with "registry" in place of "containers-api".
std::string accountInfoRows(bool orgAndSpace) {
  // Labels are padded to 25 columns, the longest one ("Floating IPs allocated", 22 characters)
  // plus three blanks, and three blanks follow each value. A longer label would shift every row,
  // the header and the time pattern included.
  std::string out =
      "Debug mode               false   \n"
      "VXS host/url             http://containers-api.vc.test   \n"
      "Registry host            registry.vc.test   \n"
      "Kestrix api host/url     http://containers-api.vc.test   \n";
  // The two rows come and go together and the column width stays the same without them.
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

// The header cells are empty: 25 blanks for the label column and four more behind it, then the
// line break.
const std::string kInfoHeaderRow = std::string(25, ' ') + "    \n";

TEST_F(AccountHandlers, InfoRowsInOrder) {
  scriptAccount(h.fake);
  account::GetInfo(h.env);
  EXPECT_EQ(infoWithoutDateRow(h.out()), kInfoHeaderRow + accountInfoRows(true));

  // The four calls and the messages side by side, each with the token headers.
  const auto& reqs = h.fake.calls();
  // An ASSERT, so that a wrong number of calls stops the test before the checks below go through
  // them.
  ASSERT_EQ(reqs.size(), 5u);
  // All five at once: none waits for another's answer.
  ASSERT_EQ(h.fake.sideBySide().size(), 1u);
  // The one recorded group must hold all five requests; a call made before or after the others
  // would make this number smaller.
  EXPECT_EQ(h.fake.sideBySide()[0].size(), 5u);
  // A multiset ignores the order in which the requests were recorded, but still notices one that
  // was sent twice.
  std::multiset<std::string> targets;
  for (const auto& r : reqs) targets.insert(r.target);
  EXPECT_EQ(targets,
            (std::multiset<std::string>{"/v3/containers/version", "/v3/registry/namespaces", "/v3/containers/usage",
                                        "/v3/containers/floating-ips?all=true", "/v3/containers/messages"}));
  for (const auto& r : reqs) {
    EXPECT_EQ(r.method, "GET") << r.target;
    EXPECT_EQ(r.header("X-Auth-Token"), h.token) << r.target;
    EXPECT_EQ(r.header("X-Auth-Project-Id"), handlertest::FakeEnv::kSpaceGuid) << r.target;
  }
}

TEST_F(AccountHandlers, InfoLeavesOutOrgAndSpaceWithoutTheirNames) {
  scriptAccount(h.fake);
  // Only the two names are emptied; the rest of the environment stays as it was, so the missing
  // rows depend on the names alone.
  h.env.orgName.clear();
  h.env.spaceName.clear();
  account::GetInfo(h.env);
  EXPECT_EQ(infoWithoutDateRow(h.out()), kInfoHeaderRow + accountInfoRows(false));
}

TEST_F(AccountHandlers, InfoVersionRowMatchesTheMetadata) {
  const auto v = vc::BuildMetadata().Version;
  scriptAccount(h.fake);
  account::GetInfo(h.env);
  // Built from the metadata, so this check follows a change of version. accountInfoRows spells out
  // 1.0.0 and has to be edited by hand when the version changes.
  const std::string row = "VXS CLI Version          " + std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." +
                          std::to_string(v.Build) + "   \n";
  EXPECT_NE(h.out().find(row), std::string::npos) << h.out();
}

TEST_F(AccountHandlers, InfoSystemMessagesFollowTheTable) {
  // The percent sign in the first message shows that message text is printed as it is and not read
  // as a format string.
  scriptAccount(h.fake, R"([{"message":"Maintenance at 10% load","created_date":"2024-05-01"},)"
                        R"({"message":"Second","created_date":"2024-05-02"}])");
  account::GetInfo(h.env);
  // The frame is as wide as its title: "* SYSTEM MESSAGE *" has 18 characters.
  const std::string stars(18, '*');
  EXPECT_EQ(infoWithoutDateRow(h.out()), kInfoHeaderRow + accountInfoRows(true) + stars + "\n* SYSTEM MESSAGE *\n" +
                                             stars +
                                             "\nMaintenance at 10% load || Creation Time: 2024-05-01\n"
                                             "Second || Creation Time: 2024-05-02\n");
}

TEST_F(AccountHandlers, InfoFailingCallPrintsOnlyItsFailure) {
  struct Case {
    const char* path;
  } cases[] = {{"/v3/containers/usage"}, {"/v3/containers/version"}, {"/v3/containers/floating-ips"}};
  for (const auto& c : cases) {
    handlertest::FakeService fake;
    // Leaves the case's path without a good answer, so the 500 added next is the only one it can
    // give.
    scriptAccount(fake, "[]", c.path);
    fake.answer("GET", c.path, 500, "usage is down");
    h.env.remote = &fake;
    h.clearOut();
    auto end = h.ending([&] { account::GetInfo(h.env); });
    EXPECT_EQ(end.status, 1) << c.path;
    // The comparison is exact, so not even the start of the table may appear: the handler has to
    // know that these calls succeeded before it prints a row.
    EXPECT_EQ(end.out, "FAILED\n\nusage is down\n\n\n") << c.path;
  }
}

TEST_F(AccountHandlers, InfoFailingMessagesComeAfterTheTable) {
  // Unlike the calls in the test above, a failure of the messages does not hold back the table.
  // The full table comes first, then the failure, and the status is still 1.
  scriptAccount(h.fake, "[]", "/v3/containers/messages");
  h.fake.answer("GET", "/v3/containers/messages", 503, "later");
  auto end = h.ending([&] { account::GetInfo(h.env); });
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(infoWithoutDateRow(end.out), kInfoHeaderRow + accountInfoRows(true) + "FAILED\n\nlater\n\n\n");
}

TEST_F(AccountHandlers, NamespaceGetPrintsTheNamespace) {
  h.fake.answer("GET", "/v3/registry/namespaces", 200, R"({"namespace":"demo"})");
  account::GetNamespace(h.env);
  EXPECT_EQ(h.out(), "demo\n");
  ASSERT_EQ(h.fake.calls().size(), 1u);
  EXPECT_EQ(h.fake.calls()[0].method, "GET");
  EXPECT_EQ(h.fake.calls()[0].target, "/v3/registry/namespaces");
  EXPECT_EQ(h.fake.calls()[0].header("X-Auth-Token"), h.token);
}

TEST_F(AccountHandlers, NamespaceSetSendsTheTokenHeadersAndOneSegment) {
  h.fake.answer("PUT", "/v3/registry/namespaces/acme-images", 201, R"({"namespace":"acme-images"})");
  // The wildcard answers for the names other than acme-images, so the refused name and the encoded
  // ones below all get this 400.
  h.fake.answer("PUT", "/v3/registry/namespaces/*", 400,
                R"({"code":"BAD_REQUEST","message":"namespace must be 4 to 30 lower-case letters"})");
  // The first word is the command's own; the namespace is the second.
  account::SetNamespace(h.env, {"set", "acme-images"});
  EXPECT_EQ(h.out(), "acme-images\n");
  auto reqs = h.fake.calls("PUT", "/v3/registry/namespaces/*");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/v3/registry/namespaces/acme-images");
  EXPECT_EQ(reqs[0].header("X-Auth-Token"), h.token);
  EXPECT_EQ(reqs[0].header("X-Auth-Project-Id"), handlertest::FakeEnv::kSpaceGuid);

  // A refused name shows the service's answer.
  h.clearOut();
  // The name is too short and has a capital letter, yet it is sent: the rule for names is the
  // service's, and the handler only passes on the refusal.
  auto refused = h.ending([&] { account::SetNamespace(h.env, {"set", "Bad"}); });
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("must be 4 to 30"), std::string::npos) << refused.out;

  // A slash or a blank stays inside the one name.
  for (const auto& [name, target] : std::vector<std::pair<std::string, std::string>>{
           {"../tlskey", "/v3/registry/namespaces/..%2Ftlskey"}, {"a b", "/v3/registry/namespaces/a%20b"}}) {
    // Unencoded, "../tlskey" would add a path segment and could lead to another resource under
    // /v3/registry. As "..%2Ftlskey" it stays a single segment. Status 1 comes from the wildcard's
    // 400, so the last recorded call is the one to look at.
    auto end = h.ending([&] { account::SetNamespace(h.env, {"set", name}); });
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(h.fake.calls().back().method, "PUT");
    EXPECT_EQ(h.fake.calls().back().target, target);
  }
}

TEST_F(AccountHandlers, UnprovisionForcedSendsWithoutAsking) {
  for (const char* force : {"-f", "--force"}) {
    handlertest::FakeService fake;
    fake.answer("DELETE", "/v3/service/instance", 200, R"({"status":"unprovisioned"})");
    // The fake lives for one pass of the loop, so each pass must point the environment at its own
    // before it calls the handler.
    h.env.remote = &fake;
    h.clearOut();
    account::UnprovisionSpace(h.env, {"unprovision", force});
    // The line "Proceeding to unprovision the service..." is absent: it belongs to the path where
    // the question was asked and answered.
    EXPECT_EQ(h.out(), "Removing Vorlan Containers. This may take a few moments...\nOK\n");
    auto reqs = fake.calls("DELETE", "/v3/service/instance");
    ASSERT_EQ(reqs.size(), 1u) << force;
    // Counts calls of any method and path, so an extra request besides the DELETE would show.
    EXPECT_EQ(fake.calls().size(), 1u) << force;
    EXPECT_EQ(reqs[0].header("X-Auth-Token"), h.token);
    // Removing every container may take minutes: no stall limit, no time limit.
    EXPECT_TRUE(reqs[0].waitsLong) << force;
    EXPECT_EQ(reqs[0].timeLimit.count(), 0) << force;
  }
}

TEST_F(AccountHandlers, UnprovisionConfirmedByYesInAnyCase) {
  h.fake.answer("DELETE", "/v3/service/instance", 200, R"({"status":"unprovisioned"})");
  // The answer is compared without the blanks around it and without regard to case, so this still
  // counts as yes.
  h.input("  YES \n");
  account::UnprovisionSpace(h.env, {"unprovision"});
  // The question itself goes to the terminal; the end-to-end tests read it.
  EXPECT_EQ(h.out(),
            "Proceeding to unprovision the service...\n"
            "Removing Vorlan Containers. This may take a few moments...\nOK\n");
  EXPECT_EQ(h.fake.calls("DELETE", "/v3/service/instance").size(), 1u);
  EXPECT_EQ(h.fake.calls().size(), 1u);
}

TEST_F(AccountHandlers, UnprovisionRefusedSendsNothing) {
  // Only the full word confirms. A short "y", an empty line, the end of the input and "yes" with
  // more words behind it all cancel.
  for (const char* answer : {"y\n", "\n", "", "yes please\n"}) {
    h.clearOut();
    h.input(answer);
    auto end = h.ending([&] { account::UnprovisionSpace(h.env, {"unprovision"}); });
    EXPECT_EQ(end.status, 1) << answer;
    EXPECT_NE(end.out.find("FAILED\nCanceling unprovision operation\n"), std::string::npos) << end.out;
  }
  // Checked once after the loop: the four refusals share one fake, so a request from any of them
  // would still be in its list.
  EXPECT_TRUE(h.fake.calls().empty());
}

TEST_F(AccountHandlers, UnprovisionFailureShowsTheServiceAnswer) {
  h.fake.answer("DELETE", "/v3/service/instance", 404,
                R"({"code":"NO_SERVICE_INSTANCE","message":"the space has no container service instance"})");
  auto end = h.ending([&] { account::UnprovisionSpace(h.env, {"unprovision", "-f"}); });
  EXPECT_EQ(end.status, 1);
  EXPECT_NE(end.out.find("NO_SERVICE_INSTANCE"), std::string::npos) << end.out;
  // Neither the scripted answer nor the opening message contains "OK" in capitals, so a match
  // could only be a success line.
  EXPECT_EQ(end.out.find("OK"), std::string::npos) << end.out;
}

TEST_F(AccountHandlers, ReprovisionToATargetThenInitialisesAgain) {
  std::vector<Words> initialised;
  // Takes the place of the real init: it keeps the words it was given and prints a line, so the
  // expected output below also fixes the moment at which it ran.
  auto init = [&](const Words& w) {
    initialised.push_back(w);
    h.env.ui->Say("init ran");
  };
  h.fake.answer("PUT", "/v3/service/reprovision/eu-de", 200,
                R"({"Environment":"sandbox-eu-de","status":"reprovisioned","target":"eu-de"})");
  // The location that is printed last comes from this second answer, read from the usage call, and
  // not from the reply to the PUT.
  scriptEnvironment(h.fake, "sandbox-eu-de");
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
  // Init receives the words of the reprovision command unchanged, the target and the force option
  // included.
  EXPECT_EQ(initialised[0], (Words{"reprovision", "eu-de", "-f"}));
  auto put = h.fake.calls("PUT", "/v3/service/reprovision/*");
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].target, "/v3/service/reprovision/eu-de");
  // The reprovision call waits as long as the service works; the location check keeps the stall limit.
  EXPECT_TRUE(put[0].waitsLong);
  for (const auto& call : h.fake.calls()) {
    if (call.method != "PUT") {
      EXPECT_FALSE(call.waitsLong) << call.target;
    }
  }
  EXPECT_EQ(put[0].header("X-Auth-Token"), h.token);
  // The location is read back after the init, not before.
  const auto& all = h.fake.calls();
  // Two calls in all. Their order in the list is the order of sending, so the GET at index 1 came
  // after the PUT.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].method, "GET");
  EXPECT_EQ(all[1].target, "/v3/containers/usage");
}

TEST_F(AccountHandlers, ReprovisionTargetWordChoice) {
  // The target is the word that is not the force option, wherever that option stands. With no such
  // word the request names "default", and a slash is encoded, so "a/b" is sent as "a%2Fb".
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
    handlertest::FakeService fake;
    fake.answer("PUT", "/v3/service/reprovision/*", 200, "{}");
    scriptEnvironment(fake, "sandbox-default");
    h.env.remote = &fake;
    // The init does nothing here, since only the target of the PUT matters; the location is still
    // read afterwards, which is why scriptEnvironment is needed.
    account::ReprovisionSpace(h.env, c.words, [](const Words&) {});
    auto put = fake.calls("PUT", "/v3/service/reprovision/*");
    ASSERT_EQ(put.size(), 1u);
    EXPECT_EQ(put[0].target, std::string("/v3/service/reprovision/") + c.target);
  }
}

TEST_F(AccountHandlers, ReprovisionPrintsTheAnswerWithFourBlanks) {
  h.fake.answer("PUT", "/v3/service/reprovision/*", 200, R"({"a":1})");
  // The second answer for the same path, used by the second call below. It is not JSON, and the
  // handler then prints null and carries on as after a success.
  h.fake.answer("PUT", "/v3/service/reprovision/*", 200, "done");
  scriptEnvironment(h.fake, "sandbox-default");
  account::ReprovisionSpace(h.env, {"reprovision", "-f"}, [](const Words&) {});
  // The dots end the opening message, so this also fixes that the JSON starts on the very next
  // line.
  EXPECT_NE(h.out().find("...\n{\n    \"a\": 1\n}\n\nOK\n"), std::string::npos) << h.out();

  h.clearOut();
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
  EXPECT_TRUE(h.fake.calls().empty());

  h.clearOut();
  // Scripted only now, after the refused run has been shown to send nothing.
  h.fake.answer("PUT", "/v3/service/reprovision/*", 404, "no such target");
  auto failed = h.ending([&] { account::ReprovisionSpace(h.env, {"reprovision", "mars", "-f"}, init); });
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.out.find("FAILED\n\nno such target\n"), std::string::npos) << failed.out;
  // The flag is shared by both runs, so this one check covers the refusal as well as the failed
  // request.
  EXPECT_FALSE(initialised);
  // The PUT alone: after a failed reprovision the location is not read either.
  ASSERT_EQ(h.fake.calls().size(), 1u);
  EXPECT_EQ(h.fake.calls()[0].target, "/v3/service/reprovision/mars");
}

TEST_F(AccountHandlers, ReprovisionWithTwoTargetsIsAUsageFailure) {
  // The init argument is left empty because the command has to end at the count of targets, before
  // it sends or initialises anything.
  auto end = h.ending([&] { account::ReprovisionSpace(h.env, {"reprovision", "eu-de", "us-south", "-f"}, {}); });
  EXPECT_EQ(end.status, 1);
  EXPECT_NE(end.out.find("Incorrect Usage.\n"), std::string::npos) << end.out;
  EXPECT_NE(end.out.find("   kestrix vc reprovision [TARGET_CLOUD_ID] [--force, -f]\n"), std::string::npos);
  EXPECT_TRUE(h.fake.calls().empty());
}

TEST_F(AccountHandlers, ReprovisionGoesOnWhenInitialisationStopsEarlyWithoutFailing) {
  h.fake.answer("PUT", "/v3/service/reprovision/*", 200,
                R"({"Environment":"sandbox-default","status":"reprovisioned","target":"default"})");
  scriptEnvironment(h.fake, "sandbox-default");
  // An init that ends with status 0 did not fail, so the handler must catch this and still go on
  // to the location check. Let through, it would end the command before the new location is shown.
  account::ReprovisionSpace(h.env, {"reprovision", "-f"}, [](const Words&) { throw kestrix::Abort::Status(0); });
  EXPECT_NE(h.out().find("Service location is set to: sandbox-default\nOK\n"), std::string::npos) << h.out();

  h.clearOut();
  // The same fake served the run above, so the calls of the next run are counted from here.
  const std::size_t before = h.fake.calls().size();
  auto end = h.ending([&] {
    // Failed() ends the command from inside the init with status 1, and this time the handler must
    // not carry on.
    account::ReprovisionSpace(h.env, {"reprovision", "-f"}, [&](const Words&) { h.env.ui->Failed("init broke"); });
  });
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.out.find("Validating"), std::string::npos) << end.out;
  // The reprovision call alone: the location is never read.
  ASSERT_EQ(h.fake.calls().size(), before + 1);
  EXPECT_EQ(h.fake.calls().back().method, "PUT");
}

TEST_F(AccountHandlers, WaitPollsUntilTheStateSettles) {
  scriptSettling(h.fake, 2);
  kestrix::terminal::Progress progress(err, /*enabled=*/true);
  AccountClock time;
  account::WaitStatus(h.env, {"wait", "status", "web"}, progress, time.clock());
  EXPECT_EQ(h.out(), "OK\n");
  // Three polls have two pauses between them; none follows the answer that settles the wait.
  EXPECT_EQ(time.pauses, pausesMs({500, 1000}));
  auto reqs = h.fake.calls("GET", "/v3/containers/web/status");
  EXPECT_EQ(reqs.size(), 3u);
  EXPECT_EQ(h.fake.calls().size(), 3u);
  for (const auto& q : reqs) EXPECT_EQ(q.header("X-Auth-Token"), h.token);

  // The status line lives on the error stream and is gone before OK.
  const std::string line = err.str();
  // The seconds come from the clock passed in. It moves only in pauses, so the first line shows
  // 0.0 s and the second, after a pause of 500 ms, 0.5 s.
  EXPECT_NE(line.find("Waiting for web: BUILDING (request 1, 0.0 s)"), std::string::npos) << line;
  EXPECT_NE(line.find("Waiting for web: BUILDING (request 2, 0.5 s)"), std::string::npos) << line;
  // The third answer is Running, which ends the wait without drawing the line again.
  EXPECT_EQ(line.find("request 3"), std::string::npos) << line;
  // The last four characters are a carriage return and the three of the terminal sequence that
  // clears to the end of the line, so the erased line is the last thing written.
  EXPECT_EQ(line.substr(line.size() - 4), "\r\x1b[K");
}

TEST_F(AccountHandlers, WaitEndsAfterOneAnswerThatIsNotTransient) {
  // Only "Transient": true keeps the wait going. The second body has a BUILDING status but no such
  // field, and the third is not JSON at all; both count as settled.
  struct Case {
    const char* body;
  } cases[] = {{R"({"NameOrId":"web","Transient":false,"Status":"Running"})"},
               {R"({"NameOrId":"web","Status":"BUILDING"})"},
               {"not json"}};
  for (const auto& c : cases) {
    handlertest::FakeService fake;
    fake.answer("GET", "/v3/containers/*/status", 200, c.body);
    h.env.remote = &fake;
    h.clearOut();
    kestrix::terminal::Progress progress(err, true);
    AccountClock time;
    account::WaitStatus(h.env, {"wait", "status", "web"}, progress, time.clock());
    EXPECT_EQ(h.out(), "OK\n") << c.body;
    EXPECT_TRUE(time.pauses.empty()) << c.body;
    ASSERT_EQ(fake.calls().size(), 1u) << c.body;
    EXPECT_EQ(fake.calls()[0].target, "/v3/containers/web/status") << c.body;
  }
  // All three cases write to this one stream. It stays empty because a wait that is over after its
  // first answer never draws the line.
  EXPECT_EQ(err.str(), "");
}

TEST_F(AccountHandlers, WaitFailureEndsTheLoopWithTheServiceAnswer) {
  h.fake.answer("GET", "/v3/containers/nope%2F..%2Fx/status", 404,
                R"({"code":"NOT_FOUND","message":"Container or group 'nope/../x' was not found"})");
  kestrix::terminal::Progress progress(err, true);
  AccountClock time;
  // The slashes and dots are part of the name and must arrive as the single segment
  // "nope%2F..%2Fx", as the checks below confirm.
  auto end = h.ending([&] { account::WaitStatus(h.env, {"wait", "status", "nope/../x"}, progress, time.clock()); });
  EXPECT_EQ(end.status, 1);
  EXPECT_NE(end.out.find("FAILED\n"), std::string::npos);
  EXPECT_NE(end.out.find("NOT_FOUND"), std::string::npos) << end.out;
  const auto& reqs = h.fake.calls();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/v3/containers/nope%2F..%2Fx/status");
  EXPECT_TRUE(time.pauses.empty());
}

TEST(WaitPacing, PausesStartAtHalfASecondAndDoubleUpToFour) {
  // The pause after n answers is 500 ms doubled n - 1 times, up to 4000: 3 answers give 2000, and
  // 4 or more give 4000. LONG_MAX is there to show that a huge count neither overflows nor brings
  // a short pause back.
  const std::pair<long, long> cases[] = {{1, 500},  {2, 1000},  {3, 2000},       {4, 4000},
                                         {5, 4000}, {60, 4000}, {LONG_MAX, 4000}};
  for (const auto& [answers, pause] : cases) EXPECT_EQ(account::pauseAfter(answers).count(), pause) << answers;
}

// --timeout: the pause before the deadline is cut to it, and a state still
// passing then ends the command; every request may take what is left of the
// time, and no more.
TEST_F(AccountHandlers, WaitGivesUpWhenTheTimeRunsOut) {
  struct Case {
    const char* label;
    // With 4, the fifth answer would be Running, but the deadline falls at the end of the fourth
    // pause and the answer is never fetched. With 3, the fourth poll at 3.5 s gets it in time.
    int transient;  // answers before the state settles
    Words words;
    // The length that the words should be read as. The cases write it with a blank or "=", with
    // one dash or two, and as "5", "5s" or "24h", which is 86400 seconds.
    std::chrono::milliseconds timeout;
    int status;
    std::string out;
    // The usual pauses are 500, 1000, 2000 and 4000. With 5 s the first three use up 3500, so the
    // fourth is cut to 1500; with 1 s the second is cut from 1000 to 500.
    std::vector<std::chrono::milliseconds> pauses;
  } cases[] = {
      {"runs out",
       100,
       {"wait", "status", "web", "--timeout", "5"},
       std::chrono::seconds(5),
       1,
       "FAILED\nweb is still in a transient state (BUILDING) after 5 s.\n\n",
       pausesMs({500, 1000, 2000, 1500})},
      {"settles in the last pause",
       4,
       {"wait", "status", "web", "--timeout=5s"},
       std::chrono::seconds(5),
       1,
       "FAILED\nweb is still in a transient state (BUILDING) after 5 s.\n\n",
       pausesMs({500, 1000, 2000, 1500})},
      {"settles just before the deadline",
       3,
       {"wait", "status", "web", "--timeout=5"},
       std::chrono::seconds(5),
       0,
       "OK\n",
       pausesMs({500, 1000, 2000})},
      {"shorter than the first pause",
       100,
       {"wait", "status", "web", "-timeout", "1"},
       std::chrono::seconds(1),
       1,
       "FAILED\nweb is still in a transient state (BUILDING) after 1 s.\n\n",
       pausesMs({500, 500})},
      {"longer than the wait",
       3,
       {"wait", "status", "web", "--timeout", "24h"},
       std::chrono::seconds(86400),
       0,
       "OK\n",
       pausesMs({500, 1000, 2000})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    handlertest::FakeService fake;
    scriptSettling(fake, c.transient);
    h.env.remote = &fake;
    h.clearOut();
    std::ostringstream line;
    kestrix::terminal::Progress progress(line, true);
    AccountClock time;
    int status = 0;
    std::string out;
    // A wait that succeeds returns to the caller, so its output is read directly. One that runs
    // out of time ends the command and needs ending() to catch it.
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
    // A poll after each pause but one that ends at the deadline: that one ends the wait.
    const std::size_t polls = c.pauses.size() + (c.status == 0 ? 1 : 0);
    ASSERT_EQ(fake.calls().size(), polls);
    // Each request may take what is left of the time, and no more.
    std::chrono::milliseconds left = c.timeout;
    // For the first case the limits are 5000, 4500, 3500 and 1500 ms. The clock stands still
    // during a request, so only the pauses shorten what is left.
    for (std::size_t i = 0; i < polls; ++i) {
      EXPECT_EQ(fake.calls()[i].timeLimit, left) << i;
      EXPECT_FALSE(fake.calls()[i].waitsLong) << i;
      // After a success the last poll has no pause behind it, so the index must be checked before
      // it is used.
      if (i < c.pauses.size()) left -= c.pauses[i];
    }
    // The line is gone before the result is printed.
    EXPECT_EQ(line.str().substr(line.str().size() - 4), "\r\x1b[K");
  }
}

// A request the deadline cuts ends the wait with the timeout message: the
// last state the service reported, or that it gave no answer at all. A
// request that failed for another reason keeps the network message.
TEST_F(AccountHandlers, WaitCutAtTheDeadlineEndsWithTheTimeoutMessage) {
  kestrix::rest::TransportFailure cut;
  cut.kind = kestrix::rest::FailureKind::TimedOut;
  cut.target = "service.test";
  // Marks the failure as one caused by the limit on the whole request. This is what separates the
  // timeout message from the network message, since the kind is the same in both.
  cut.overall = true;
  cut.seconds = 3;
  // A copy that differs only in the flag and the seconds, so the different message in the third
  // case must come from those two.
  kestrix::rest::TransportFailure stalled = cut;
  stalled.overall = false;
  stalled.seconds = 120;
  struct Case {
    const char* label;
    int transient;  // answers before the failure
    kestrix::rest::TransportFailure failure;
    std::string out;
  } cases[] = {
      {"no answer at all", 0, cut, "FAILED\nThe service gave no answer about web within 3 s.\n\n"},
      {"after two answers", 2, cut, "FAILED\nweb is still in a transient state (BUILDING) after 3 s.\n\n"},
      {"stalled before the deadline", 0, stalled,
       "FAILED\n\nError getting response, check your network connection.\n\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    handlertest::FakeService fake;
    // No settled answer is scripted: after these the next poll meets the failure.
    for (int i = 0; i < c.transient; ++i)
      fake.answer("GET", "/v3/containers/web/status", 200, statusAnswer(true, "BUILDING"));
    fake.fail("GET", "/v3/containers/web/status", c.failure);
    h.env.remote = &fake;
    h.env.quietReasons = true;
    h.clearOut();
    std::ostringstream line;
    kestrix::terminal::Progress progress(line, true);
    AccountClock time;
    auto end = h.ending([&] {
      // After two transient answers the pauses add up to 1.5 s, so the failing third request is
      // sent well within the 3 s.
      account::WaitStatus(h.env, {"wait", "status", "web", "--timeout", "3"}, progress, time.clock());
    });
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.out, c.out);
    // The failing request counts too, and it is not tried again.
    EXPECT_EQ(fake.calls().size(), static_cast<std::size_t>(c.transient) + 1);
    // With no answer before the failure there may be no line to erase. The check is needed because
    // size() - 4 on an empty string wraps round and substr would then throw.
    if (!line.str().empty()) {
      EXPECT_EQ(line.str().substr(line.str().size() - 4), "\r\x1b[K");
    }
  }
}

// Ctrl-C in a pause or during a request: the line is erased and the command
// ends with 130, printing nothing more and sending nothing more.
TEST_F(AccountHandlers, WaitEndsWith130OnCtrlC) {
  struct Case {
    const char* label;
    // Pauses count from 0 and polls from 1, as in AccountClock, and -1 switches that kind off. A
    // cut in pause 0 comes after 1 request, one in pause 2 after 3, and one during poll 2 after 2.
    int inPause;
    int afterPoll;
    std::size_t requests;
  } cases[] = {
      {"in the first pause", 0, -1, 1}, {"in the third pause", 2, -1, 3}, {"during the second poll", -1, 2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    handlertest::FakeService fake;
    // 100 transient answers are far more than any case uses, so the wait can end only through the
    // interruption.
    scriptSettling(fake, 100);
    h.env.remote = &fake;
    h.clearOut();
    std::ostringstream line;
    kestrix::terminal::Progress progress(line, true);
    AccountClock time;
    time.ctrlCInPause = c.inPause;
    time.ctrlCAfterPoll = c.afterPoll;
    auto end = h.ending([&] { account::WaitStatus(h.env, {"wait", "status", "web"}, progress, time.clock()); });
    EXPECT_EQ(end.status, 130);
    EXPECT_EQ(end.out, "");
    EXPECT_EQ(fake.calls().size(), c.requests);
    EXPECT_NE(line.str().find("Waiting for web"), std::string::npos);
    EXPECT_EQ(line.str().substr(line.str().size() - 4), "\r\x1b[K");
  }
}

TEST_F(AccountHandlers, WaitRefusesATimeoutOutsideOneSecondToADay) {
  // A settled answer is ready, so a value that slipped through would send a request and return,
  // and the checks below would notice it.
  scriptSettling(h.fake, 0);
  // "0" and "-1" lie below the range, and "86401" and "24h1s" are both one second more than a day.
  // The others are not accepted ways to write a duration, the empty value included.
  for (const char* value : {"0", "-1", "86401", "24h1s", "1.5", "", "0x", "2M", "1m30"}) {
    SCOPED_TRACE(value);
    AccountClock time;
    kestrix::terminal::Progress progress(err, false);
    auto end = h.ending([&] {
      // Joined with "=" so that the value stays part of the option: "-1" cannot be taken for an
      // option of its own, and the empty value is still passed.
      account::WaitStatus(h.env, {"wait", "status", "web", std::string("--timeout=") + value}, progress, time.clock());
    });
    EXPECT_EQ(end.status, 2);
    EXPECT_TRUE(h.fake.calls().empty());
  }
}

TEST_F(AccountHandlers, WaitWithoutANameIsAUsageFailure) {
  // Called without a progress line or a clock, whose defaults then apply; neither matters, as the
  // missing name ends the command before the first poll.
  auto end = h.ending([&] { account::WaitStatus(h.env, {"wait", "status"}); });
  EXPECT_EQ(end.status, 1);
  EXPECT_NE(end.out.find("   kestrix vc wait-status [NAME]\n"), std::string::npos) << end.out;
  EXPECT_TRUE(h.fake.calls().empty());
}

}  // namespace
