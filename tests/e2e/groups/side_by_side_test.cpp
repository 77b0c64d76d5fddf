// Requests started side by side through the service-call recipe, over mTLS
// against the stand-in service: all four must be waiting at the service at
// once before any is answered, and each outcome stays with its request.
#include <gtest/gtest.h>

#include "containers-plugin/common_util.hpp"
#include "groups_common.hpp"

namespace {

TEST(SideBySide, AllInFlightTogetherOverOneCertificateClient) {
  for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);
  vcsandbox::SandboxOptions o;
  o.tlsPort = 8443;
  o.httpPort = -1;
  vcsandbox::Sandbox sb(o);
  sb.start();
  e2e::TempHome home;
  sb.layOutCertDir(home.path());
  for (const char* name : {"a", "c", "d"}) sb.addGroup(name, 0);
  // Nothing is answered until four deletions wait together; a lone one gets 503 after 10 s.
  sb.addOverride(
      {.method = "DELETE", .path = "/v3/containers/groups/*", .gate = 4, .gateTimeout = std::chrono::seconds(10)});

  vc::CommandEnv env;
  env.vxsHost = "https://" + sb.apiHost();
  env.space = sb.options().spaceGuid;
  env.home = home.path().string();
  const std::vector<std::string> names = {"a", "b", "c", "d"};
  std::vector<vc::request::RequestClient> clients;
  for (const auto& n : names) {
    clients.push_back(vc::newServiceClient(env, {vc::Method::Delete, "/containers/groups/" + n}));
  }
  vc::request::FinishedQueue queue;
  vc::request::DoSideBySide(std::move(clients), queue);
  auto result = vc::request::ParseMultiple(queue, names.size());

  ASSERT_EQ(result.messages.size(), 4u);
  EXPECT_TRUE(result.failed);  // "b" does not exist
  EXPECT_EQ(result.messages[0], "");
  EXPECT_EQ(result.messages[2], "");
  EXPECT_EQ(result.messages[3], "");
  const std::string& b = result.messages[1];
  ASSERT_GT(b.size(), 2u);
  EXPECT_EQ(b.front(), '\n');
  EXPECT_EQ(b.back(), '\n');
  EXPECT_EQ(b.find("GATE_TIMEOUT"), std::string::npos) << b;

  auto reqs = sb.requests("DELETE", "/v3/containers/groups/*");
  ASSERT_EQ(reqs.size(), 4u);
  for (const auto& r : reqs) {
    EXPECT_TRUE(r.clientCert.has_value());
    EXPECT_NE(r.status, 503) << r.target;
  }
  EXPECT_TRUE(sb.state()["groups"].empty()) << sb.state()["groups"].dump();
}

}  // namespace
