// The recipe's report of calls sent side by side: one message per call, in
// the order the calls were given, chosen here and nowhere below.
#include <gtest/gtest.h>

#include "containers-plugin/kit/service_call.hpp"
#include "unit/support/fake_env.hpp"

namespace {

// Sends batches of DELETE calls through callEach and checks the outcome it returns: a failed flag,
// a message at each call's own index, and the reasons for calls that got no answer. Success leaves
// an empty message and an ordinary error leaves the service's body between newlines, while a 401
// or a missing answer gives one of the fixed texts below.
const std::string kEachNetwork = "\nError getting response, check your network connection.\n";
const std::string kEachLogin =
    "A problem occurred with your login state. Your session might have expired, or there might be a different "
    "problem. Use \"kestrix login\" to log in again.";

// The paths carry no /v3, yet the fake is set up with it: the prefix is added on the way.
std::vector<vc::ServiceCall> deletesOf(const std::vector<std::string>& names) {
  std::vector<vc::ServiceCall> calls;
  for (const auto& name : names) calls.push_back({vc::Method::Delete, "/containers/groups/" + name});
  return calls;
}

TEST(EachOutcome, MessagesStayWithTheirCall) {
  handlertest::FakeEnv h;
  h.fake.answer("DELETE", "/v3/containers/groups/a", 200, "a");
  h.fake.answer("DELETE", "/v3/containers/groups/b", 404, "no such group");
  h.fake.answer("DELETE", "/v3/containers/groups/c", 204);
  std::vector<std::size_t> progress;
  // The callback runs once per finished call and counts failed ones too, so done reaches 3
  // although b fails.
  const auto outcome = vc::callEach(h.env, deletesOf({"a", "b", "c"}), [&](std::size_t done, std::size_t total) {
    EXPECT_EQ(total, 3u);
    progress.push_back(done);
  });
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(outcome.messages, (std::vector<std::string>{"", "\nno such group\n", ""}));
  EXPECT_EQ(progress, (std::vector<std::size_t>{1, 2, 3}));
  // Every call was answered, and an error status alone adds no reason.
  EXPECT_TRUE(outcome.reasons.empty());
  EXPECT_EQ(h.out(), "");  // reported to the caller, never printed here
}

TEST(EachOutcome, EachKindOfOutcome) {
  handlertest::FakeEnv h;
  kestrix::rest::TransportFailure refused;
  refused.kind = kestrix::rest::FailureKind::Refused;
  // The reason text must name this target, which is checked below.
  refused.target = h.env.service.authority();
  h.fake.fail("DELETE", "/v3/containers/groups/gone", refused);
  h.fake.fail("DELETE", "/v3/containers/groups/gone2", refused);
  h.fake.answer("DELETE", "/v3/containers/groups/late", 401, "expired");
  h.fake.answer("DELETE", "/v3/containers/groups/busy", 500, "oops");
  h.fake.answer("DELETE", "/v3/containers/groups/fine", 202);
  // The two refused calls stand first and last, so their shared reason must be merged across other
  // outcomes. The empty callback means no progress is reported.
  const auto outcome = vc::callEach(h.env, deletesOf({"gone", "late", "busy", "fine", "gone2"}), {});
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(outcome.messages, (std::vector<std::string>{kEachNetwork, kEachLogin, "\noops\n", "", kEachNetwork}));
  // The one reason of both calls that got no answer, said once.
  ASSERT_EQ(outcome.reasons.size(), 1u);
  EXPECT_NE(outcome.reasons[0].find(h.env.service.authority()), std::string::npos) << outcome.reasons[0];
  EXPECT_EQ(h.out(), "");
}

TEST(EachOutcome, AllSucceeded) {
  handlertest::FakeEnv h;
  h.fake.answer("DELETE", "/v3/containers/groups/*", 204);
  const auto outcome = vc::callEach(h.env, deletesOf({"a", "b"}), {});
  EXPECT_FALSE(outcome.failed);
  EXPECT_EQ(outcome.messages, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(h.fake.calls().size(), 2u);
}

}  // namespace
