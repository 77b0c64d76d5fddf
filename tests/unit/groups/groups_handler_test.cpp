// The group queries run in this process against the fake service, with the
// env a test builds: no child process, no global set by hand, no socket.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "containers-plugin/commands/groups/group_plugin.hpp"
#include "unit/support/fake_env.hpp"

namespace {

// Two groups as the service lists them: a time without its T and a month
// without its zero are shown as received.
const char* const kTwoGroupsBody =
    R"([{"Id":"g-1","Name":"web","Creation_time":"2016-10-25T14:03:12Z","Updated_time":"2016-10-25 14:03",)"
    R"("Routes":["a.example","b.example"],"Status":"Running","Port":8080},)"
    R"({"Id":"g-22","Name":"db","Creation_time":"2016-1-25T14:03:12Z","Updated_time":"2017-01-02T03:04:05Z",)"
    R"("Routes":[],"Status":"CREATE_COMPLETE","Port":80}])";

// Each cell is padded to the widest one in its column, then followed by three spaces, and the last
// column is not padded to a common width. In the g-22 row, "80" gets two spaces to reach the width
// of "Port", three as the gap and three after the empty Routes cell, eight in all.
const char* const kTwoGroupsTable =
    "Group Id   Name   Status            Created                         Updated                         Port   Routes "
    "  \n"
    "g-1        web    Running           2016-10-25 14:03:12 +0000 UTC   2016-10-25 14:03                8080   "
    "a.example, b.example   \n"
    "g-22       db     CREATE_COMPLETE   2016-1-25T14:03:12Z             2017-01-02 03:04:05 +0000 UTC   80        \n";

// The two records differ where the table has a choice to make: Started fills the Updated column,
// so 0 shows as the epoch rather than as blank, and an empty Ports list leaves its cell empty. The
// public address is absent from the table whether it is empty or missing here.
const char* const kTwoInstancesBody =
    R"([{"Id":"c-1","Name":"web-1","Group":{"Id":"g-1","Name":"web"},"Image":"reg/ns/hello:1","Created":1477404192,)"
    R"("Started":0,"ContainerState":"Running","NetworkSettings":{"IpAddress":"172.31.0.5","PublicIpAddress":""},)"
    R"("Ports":[80,443]},)"
    R"({"Id":"c-2","Name":"web-2","Group":{"Id":"g-1","Name":"web"},"Image":"reg/ns/hello:1","Created":1477404192,)"
    R"("Started":1477404200,"ContainerState":"Stopped","NetworkSettings":{"IpAddress":"172.31.0.6"},"Ports":[]}])";

const char* const kTwoInstancesTable =
    "Container ID   Name    Group   Image            Created                         Updated                         "
    "State     Private IP   Port   \n"
    "c-1            web-1   web     reg/ns/hello:1   2016-10-25 14:03:12 +0000 UTC   1970-01-01 00:00:00 +0000 UTC   "
    "Running   172.31.0.5   80,443   \n"
    "c-2            web-2   web     reg/ns/hello:1   2016-10-25 14:03:12 +0000 UTC   2016-10-25 14:03:20 +0000 UTC   "
    "Stopped   172.31.0.6      \n";

class GroupHandlers : public ::testing::Test {
 protected:
  // The expected tables hold UTC times, so the zone is fixed before each test. tzset makes the C
  // library take up the changed TZ.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  handlertest::FakeEnv h;
};

TEST_F(GroupHandlers, ListPrintsTheTable) {
  h.fake.answer("GET", "/v3/containers/groups", 200, kTwoGroupsBody);
  vc::groups::GroupList(h.env, {"groups"});
  EXPECT_EQ(h.out(), kTwoGroupsTable);
  auto reqs = h.fake.calls("GET", "/v3/containers/groups");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("X-Auth-Token"), h.token);
  // Counting without a filter shows that listing makes no second request of any kind.
  EXPECT_EQ(h.fake.calls().size(), 1u);
}

TEST_F(GroupHandlers, QuietListsIds) {
  h.fake.answer("GET", "/v3/containers/groups", 200, kTwoGroupsBody);
  vc::groups::GroupList(h.env, {"groups", "-q"});
  EXPECT_EQ(h.out(), "g-1\ng-22\n");
}

TEST_F(GroupHandlers, InspectPrintsTheBodyAndEncodesTheName) {
  h.fake.answer("GET", "/v3/containers/groups/web", 200, R"({"Id":"g-1","Name":"web"})");
  vc::groups::GroupInspect(h.env, {"inspect", "web"});
  EXPECT_NE(h.out().find("\"g-1\""), std::string::npos) << h.out();

  h.clearOut();
  // The slashes in the name must become %2F, so that it stays one path segment and cannot climb to
  // another resource. The fake has no answer for this path, so the command ends with status 1, and
  // the request is then read from the recorded calls.
  auto end = h.ending([&] { vc::groups::GroupInspect(h.env, {"inspect", "../../admin"}); });
  EXPECT_EQ(end.status, 1);
  const auto& reqs = h.fake.calls();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.back().target, "/v3/containers/groups/..%2F..%2Fadmin");
}

TEST_F(GroupHandlers, InstancesTableAndOneQueryValue) {
  h.fake.answer("GET", "/v3/containers/json", 200, kTwoInstancesBody);
  vc::groups::GroupInstances(h.env, {"instances", "web"});
  EXPECT_EQ(h.out(), kTwoInstancesTable);

  // "&" and "=" must arrive as %26 and %3D, or the name would add a second query parameter. The
  // answer is registered for the path alone, so it serves both calls, while target keeps the query
  // for the checks below.
  vc::groups::GroupInstances(h.env, {"instances", "web&all=true"});
  auto reqs = h.fake.calls("GET", "/v3/containers/json");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/v3/containers/json?group=web");
  EXPECT_EQ(reqs[1].target, "/v3/containers/json?group=web%26all%3Dtrue");
}

TEST_F(GroupHandlers, ServiceTextIsMadeVisibleOnATerminalOnly) {
  h.fake.answer("GET", "/v3/containers/groups", 200,
                nlohmann::json::array({{{"Id", "g-\x1b]0;owned\x07"}, {"Name", "web"}}}).dump());
  // On a terminal, the escape and bell bytes in the id are written as the visible texts \e and \a,
  // so they cannot act as a control sequence. With terminalOut false the same bytes pass through
  // unchanged, which keeps piped output exact.
  h.env.terminalOut = true;
  vc::groups::GroupList(h.env, {"groups", "-q"});
  EXPECT_EQ(h.out(), "g-\\e]0;owned\\a\n");

  h.clearOut();
  h.env.terminalOut = false;
  vc::groups::GroupList(h.env, {"groups", "-q"});
  EXPECT_EQ(h.out(), "g-\x1b]0;owned\x07\n");
}

TEST_F(GroupHandlers, ServiceFailureEndsWithItsBody) {
  h.fake.answer("GET", "/v3/containers/groups", 500, "broken");
  // The failing command ends the run instead of returning normally, so it is called through
  // ending, which yields the exit status and the output.
  auto end = h.ending([&] { vc::groups::GroupList(h.env, {"groups"}); });
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.out, "FAILED\n\nbroken\n\n\n");
}

// This test does not use the fixture, so it sets the zone itself. Year 0 must be padded to 0000.
TEST(DisplayTime, YearHasFourDigits) {
  setenv("TZ", "UTC", 1);
  tzset();
  // 0000-10-25 12:00:00 UTC
  EXPECT_EQ(vc::displayTime(-62141428800), "0000-10-25 12:00:00 +0000 UTC");
  EXPECT_EQ(vc::displayTime(1477404192), "2016-10-25 14:03:12 +0000 UTC");
}

}  // namespace
