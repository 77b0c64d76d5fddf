// The group queries run in this process against the stand-in service, with
// the env a test builds: no child process, no global set by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "containers-plugin/commands/groups/group_plugin.hpp"
#include "e2e/groups/groups_common.hpp"
#include "unit/support/handler_env.hpp"

namespace {

// Names one by one: a directive here would reach the files after this one in
// a unity batch and clash with their own.
using groupstest::kGroupsTable;
using groupstest::kInstancesBody;
using groupstest::kInstancesTable;
using groupstest::seedGroups;

class GroupHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  handlertest::HandlerEnv h;
};

TEST_F(GroupHandlers, ListPrintsTheTable) {
  seedGroups(h.sandbox);
  vc::groups::GroupList(h.env, {"groups"});
  EXPECT_EQ(h.out(), kGroupsTable);
  auto reqs = h.sandbox.requests("GET", "/v3/containers/groups");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("X-Auth-Token"), h.sandbox.token());
}

TEST_F(GroupHandlers, QuietListsIds) {
  seedGroups(h.sandbox);
  vc::groups::GroupList(h.env, {"groups", "-q"});
  EXPECT_EQ(h.out(), "g-1\ng-22\n");
}

TEST_F(GroupHandlers, InspectPrintsTheBodyAndEncodesTheName) {
  h.sandbox.addGroup("web", 0, {{"Id", "g-1"}});
  vc::groups::GroupInspect(h.env, {"inspect", "web"});
  EXPECT_NE(h.out().find("\"g-1\""), std::string::npos) << h.out();

  h.clearOut();
  auto end = h.ending([&] { vc::groups::GroupInspect(h.env, {"inspect", "../../admin"}); });
  EXPECT_EQ(end.status, 1);
  auto reqs = h.sandbox.requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.back().target, "/v3/containers/groups/..%2F..%2Fadmin");
}

TEST_F(GroupHandlers, InstancesTableAndOneQueryValue) {
  h.sandbox.addOverride({.method = "GET", .path = "/v3/containers/json", .status = 200, .body = kInstancesBody});
  vc::groups::GroupInstances(h.env, {"instances", "web"});
  EXPECT_EQ(h.out(), kInstancesTable);

  vc::groups::GroupInstances(h.env, {"instances", "web&all=true"});
  auto reqs = h.sandbox.requests("GET", "/v3/containers/json");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/v3/containers/json?group=web");
  EXPECT_EQ(reqs[1].target, "/v3/containers/json?group=web%26all%3Dtrue");
}

TEST_F(GroupHandlers, ServiceTextIsMadeVisibleOnATerminalOnly) {
  h.sandbox.addGroup("web", 0, {{"Id", "g-\x1b]0;owned\x07"}});
  h.env.terminalOut = true;
  vc::groups::GroupList(h.env, {"groups", "-q"});
  EXPECT_EQ(h.out(), "g-\\e]0;owned\\a\n");

  h.clearOut();
  h.env.terminalOut = false;
  vc::groups::GroupList(h.env, {"groups", "-q"});
  EXPECT_EQ(h.out(), "g-\x1b]0;owned\x07\n");
}

TEST_F(GroupHandlers, ServiceFailureEndsWithItsBody) {
  h.sandbox.addOverride({.method = "GET", .path = "/v3/containers/groups", .status = 500, .body = "broken"});
  auto end = h.ending([&] { vc::groups::GroupList(h.env, {"groups"}); });
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.out, "FAILED\n\nbroken\n\n\n");
}

TEST(DisplayTime, YearHasFourDigits) {
  setenv("TZ", "UTC", 1);
  tzset();
  // 0000-10-25 12:00:00 UTC
  EXPECT_EQ(vc::displayTime(-62141428800), "0000-10-25 12:00:00 +0000 UTC");
  EXPECT_EQ(vc::displayTime(1477404192), "2016-10-25 14:03:12 +0000 UTC");
}

}  // namespace
