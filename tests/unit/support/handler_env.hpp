#pragma once
// Runs a command family's handler in this process against the stand-in
// service over loopback, for what only a real exchange shows (TLS, client
// certificates, connections): the test env (test_env.hpp) with the stand-in
// in developer mode on an ephemeral port (token headers, plain HTTP).
// Tests of command logic use the fake service instead (fake_env.hpp).
//
//   handlertest::HandlerEnv h;
//   h.sandbox.addGroup("web", 2);
//   vc::groups::GroupList(h.env, {"groups", "-q"});
//   EXPECT_EQ(h.out(), "...");
//
// For client certificates over HTTPS use HandlerEnv(Mode::Certificate): it
// needs port 8443, so its test takes the CTest lock port8443.
#include <cstdlib>
#include <string>

#include "containers-plugin/request/request_service.hpp"
#include "sandbox/sandbox.hpp"
#include "unit/support/test_env.hpp"

namespace handlertest {

enum class Mode { Developer, Certificate };

inline vcsandbox::SandboxOptions sandboxOptions(Mode mode) {
  vcsandbox::SandboxOptions o;
  if (mode == Mode::Developer) {
    o.tlsPort = -1;
    o.httpPort = 0;
  } else {
    o.tlsPort = 8443;
    o.httpPort = -1;
  }
  // Loopback only: no proxy from the developer's environment in between.
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    unsetenv(v);
  }
  return o;
}

class HandlerEnv : public TestEnv {
 public:
  explicit HandlerEnv(Mode mode = Mode::Developer) : sandbox(sandboxOptions(mode)) {
    sandbox.start();
    env.remote = &service;
    env.space = sandbox.options().spaceGuid;
    env.spaceName = sandbox.options().spaceName;
    env.orgGuid = sandbox.options().orgGuid;
    env.orgName = sandbox.options().orgName;
    env.user = sandbox.options().userName;
    env.token = sandbox.token();
    env.header = {{"X-Auth-Token", env.token}, {"X-Auth-Project-Id", env.space}};
    if (mode == Mode::Developer) {
      env.service = vc::ServiceAddress::FromUrl("http://127.0.0.1:" + std::to_string(sandbox.httpPort()), true);
      env.apiEndpoint = env.service.url();
    } else {
      env.service = vc::ServiceAddress::FromUrl("https://" + sandbox.apiHost(), false);
      env.apiEndpoint = "https://api." + sandbox.options().domain;
      sandbox.layOutCertDir(home);
    }
  }

  vcsandbox::Sandbox sandbox;
  vc::request::RequestService service;
};

}  // namespace handlertest
