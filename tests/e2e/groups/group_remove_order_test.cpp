// Group removal against the stand-in service over loopback: answers that
// arrive in another order than the names were given take real delays, which
// only a service behind a socket can hold back.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "containers-plugin/commands/groups/group_plugin.hpp"
#include "unit/support/handler_env.hpp"

namespace {

class GroupChange : public ::testing::Test {
 protected:
  handlertest::HandlerEnv h;
};

TEST_F(GroupChange, RemoveReportsInCommandLineOrderWhateverTheOrderOfAnswers) {
  h.sandbox.addGroup("a", 0);
  h.sandbox.addGroup("c", 0);
  h.sandbox.addGroup("d", 0);
  // "a" answers last and "b" is refused; "c" and "d" answer first.
  h.sandbox.addOverride(
      {.method = "DELETE", .path = "/v3/containers/groups/a", .delay = std::chrono::milliseconds(400)});
  h.sandbox.addOverride({.method = "DELETE",
                         .path = "/v3/containers/groups/b",
                         .status = 409,
                         .body = "b is busy",
                         .delay = std::chrono::milliseconds(200)});
  std::ostringstream err;
  kestrix::terminal::Progress progress(err, false);
  auto end = h.ending([&] { vc::groups::GroupRemove(h.env, {"remove", "a", "b", "c", "d"}, progress); });
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.out,
            "FAILED\nGroup removal for 'a' was requested.\n\nb is busy\n\n"
            "Group removal for 'c' was requested.\nGroup removal for 'd' was requested.\n\n");
  auto reqs = h.sandbox.requests("DELETE", "/v3/containers/groups/*");
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs.back().target, "/v3/containers/groups/a");  // answered last
  EXPECT_EQ(err.str(), "");                                  // no terminal: no progress line
}

}  // namespace
