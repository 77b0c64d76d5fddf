#pragma once
// Runs a command family's handler in this process against the fake service:
// the test env (test_env.hpp) in developer mode, token headers, answers
// scripted per method and path, and every call recorded. No socket is opened;
// these tests run in a network namespace with no interface up.
//
//   handlertest::FakeEnv h;
//   h.fake.answer("GET", "/v3/containers/groups", 200, R"([{"Id":"g-1"}])");
//   vc::groups::GroupList(h.env, {"groups", "-q"});
//   EXPECT_EQ(h.out(), "g-1\n");
//   EXPECT_EQ(h.fake.calls("GET", "/v3/containers/groups")[0].header("X-Auth-Token"), h.token);
#include <string>

#include "unit/support/fake_service.hpp"
#include "unit/support/test_env.hpp"

namespace handlertest {

class FakeEnv : public TestEnv {
 public:
  // Who is asking: the stand-in service's defaults, so that texts read the same.
  static constexpr const char* kSpaceGuid = "5a9d3e1c-0000-4000-8000-00000000space";
  static constexpr const char* kOrgName = "demo-org";

  FakeEnv() {
    env.remote = &fake;
    env.space = kSpaceGuid;
    env.spaceName = "dev";
    env.orgGuid = "7c41e0f2-0000-4000-8000-0000000000org";
    env.orgName = kOrgName;
    env.user = "demo.user@example.com";
    env.token = token;
    env.header = {{"X-Auth-Token", env.token}, {"X-Auth-Project-Id", env.space}};
    env.service = vc::ServiceAddress::FromUrl("http://containers-api.vc.test", true);
    env.apiEndpoint = env.service.url();
  }

  const std::string token = "fake-access-token";
  FakeService fake;
};

}  // namespace handlertest
