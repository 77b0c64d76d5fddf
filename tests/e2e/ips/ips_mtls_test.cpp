// Releases sent side by side over mTLS on port 8443: one failure, a combined
// report in command-line order, nothing on standard error when it is no terminal.
#include <gtest/gtest.h>

#include "e2e/support/harness.hpp"
#include "sandbox/sandbox.hpp"

namespace {

TEST(IpsMtls, ReleaseReportWithOneFailure) {
  vcsandbox::SandboxOptions o;
  o.tlsPort = 8443;
  o.httpPort = -1;
  vcsandbox::Sandbox sb(o);
  sb.start();
  e2e::TempHome home;
  sb.layOutHome(home.path(), /*devMode=*/false);
  sb.layOutCertDir(home.path());
  sb.addIp("198.51.100.7");
  sb.addIp("198.51.100.9");

  auto r = home.run({"ip-release", "198.51.100.7", "198.51.100.8", "198.51.100.9"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "FAILED\n"
            "IP address 198.51.100.7 was released.\n"
            "\n{\"code\":\"NOT_FOUND\",\"message\":\"IP address '198.51.100.8' was not found\"}\n"
            "\nIP address 198.51.100.9 was released.\n"
            "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(sb.state()["ips"].empty());

  auto reqs = sb.requests("POST", "/v3/containers/floating-ips/*/release");
  ASSERT_EQ(reqs.size(), 3u);
  for (const auto& q : reqs) {
    EXPECT_TRUE(q.tls);
    EXPECT_TRUE(q.clientCert.has_value()) << q.target;
    EXPECT_FALSE(q.hasHeader("X-Auth-Token"));
    EXPECT_EQ(q.body, "null");
  }
}

}  // namespace
