// IP commands whose option errors end the process with status 2 before
// anything is sent.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/support/harness.hpp"
#include "sandbox/sandbox.hpp"

namespace {

TEST(IpsDev, UnknownOptionsEndWithStatusTwo) {
  vcsandbox::SandboxOptions o;
  // No TLS listener, and a plain HTTP port picked by the system.
  o.tlsPort = -1;
  o.httpPort = 0;
  vcsandbox::Sandbox sb(o);
  sb.start();
  e2e::TempHome home;
  sb.layOutHome(home.path(), /*devMode=*/true);

  // The quiet option of ip-request is -q alone; --quiet is as unknown to it as -x is to ips.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"ips", "-x"}, std::vector<std::string>{"ip-request", "--quiet"}}) {
    auto r = home.run(args, {{"VC_DEV", "true"}});
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Usage of plugin_command:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Short IP"), std::string::npos) << r.err;
  }
  // Has to come before the -q run below, which does reach the service.
  EXPECT_TRUE(sb.requests().empty());

  auto q = home.run({"ip-request", "-q"}, {{"VC_DEV", "true"}});
  ASSERT_EQ(q.status, 0) << q.out << q.err;
  // With -q the output is the bare address and a line feed, nothing else.
  EXPECT_EQ(q.out, "198.51.100.10\n");
}

}  // namespace
