// Every call honours the proxy the environment names: a client-certificate
// call (groups) and a token call (init) through a CONNECT proxy, the client
// certificate inside the tunnel; no_proxy goes around it; HTTP_PROXY in
// upper case is not read.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "e2e/init/fake_docker.hpp"
#include "e2e/support/connect_proxy.hpp"
#include "e2e/support/harness.hpp"
#include "sandbox/sandbox.hpp"

namespace {

class Proxied : public ::testing::Test {
 protected:
  void SetUp() override {
    vcsandbox::SandboxOptions o;
    o.tlsPort = 8443;
    o.httpPort = 0;
    sb = std::make_unique<vcsandbox::Sandbox>(o);
    sb->start();
    sb->layOutHome(home.path(), /*devMode=*/false);
  }

  e2e::TempHome home;
  std::unique_ptr<vcsandbox::Sandbox> sb;
  e2e::ConnectProxy proxy;
};

TEST_F(Proxied, CertificateCallGoesThroughTheTunnel) {
  sb->layOutCertDir(home.path());
  auto r = home.run({"groups", "-q"}, {{"https_proxy", proxy.url("carol:hunter2")}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(proxy.tunnels(), 1);
  EXPECT_EQ(proxy.targets(), std::vector<std::string>{"containers-api.vc.localhost:8443"});
  // The credentials of the proxy URL go to the proxy, and only there.
  ASSERT_EQ(proxy.heads().size(), 1u);
  EXPECT_NE(proxy.heads()[0].find("Proxy-Authorization: Basic "), std::string::npos) << proxy.heads()[0];
  auto reqs = sb->requests("GET", "/v3/containers/groups");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(reqs[0].tls);
  ASSERT_TRUE(reqs[0].clientCert.has_value());  // presented to the service, through the tunnel
  EXPECT_FALSE(reqs[0].hasHeader("Proxy-Authorization"));
  EXPECT_EQ((r.out + r.err).find("hunter2"), std::string::npos);
}

TEST_F(Proxied, TokenCallGoesThroughTheTunnel) {
  e2e::FakeDocker docker(home);
  auto env = docker.env();
  env["SSL_CERT_FILE"] = sb->caFile().string();
  env["HTTPS_PROXY"] = proxy.url();
  auto r = home.run({"init"}, env);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_GE(proxy.tunnels(), 1);
  for (const auto& target : proxy.targets()) EXPECT_EQ(target, "containers-api.vc.localhost:8443");
  auto reqs = sb->requests("PUT", "/v3/tlskey/refresh");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(reqs[0].hasHeader("X-Auth-Token"));
  EXPECT_FALSE(reqs[0].clientCert.has_value());
}

TEST_F(Proxied, NoProxyGoesAround) {
  sb->layOutCertDir(home.path());
  for (const std::string list : {"containers-api.vc.localhost", ".localhost", "example.com, vc.localhost", "*"}) {
    auto r = home.run({"groups", "-q"}, {{"HTTPS_PROXY", proxy.url()}, {"NO_PROXY", list}});
    EXPECT_EQ(r.status, 0) << list << ": " << r.out << r.err;
  }
  auto r = home.run({"groups", "-q"}, {{"ALL_PROXY", proxy.url()}, {"no_proxy", "other.localhost"}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(proxy.targets(), std::vector<std::string>{"containers-api.vc.localhost:8443"});  // the last run only
}

TEST_F(Proxied, UpperCaseHttpProxyIsNotRead) {
  sb->layOutHome(home.path(), /*devMode=*/true);  // plain HTTP on an ephemeral port
  auto r = home.run({"groups", "-q"}, {{"VC_DEV", "true"}, {"HTTP_PROXY", proxy.url()}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(proxy.heads().empty());
  // The lower-case name is read: the proxy is asked for the plain URL.
  auto viaProxy = home.run({"groups", "-q"}, {{"VC_DEV", "true"}, {"http_proxy", proxy.url()}});
  EXPECT_EQ(viaProxy.status, 1);
  ASSERT_EQ(proxy.heads().size(), 1u);
  EXPECT_EQ(proxy.heads()[0].rfind("GET http://containers-api.vc.localhost:", 0), 0u) << proxy.heads()[0];
}

}  // namespace
