// Requests started side by side through the service-call recipe, over mTLS
// against the stand-in service: all four must be waiting at the service at
// once before any is answered, and each outcome stays with its request.
#include <gtest/gtest.h>

#include "containers-plugin/kit/service_call.hpp"
#include "containers-plugin/request/request_service.hpp"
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

  vc::request::RequestService service;
  vc::CommandEnv env;
  env.remote = &service;
  env.service = vc::ServiceAddress::FromUrl("https://" + sb.apiHost(), env.service.developerMode);
  env.space = sb.options().spaceGuid;
  env.home = home.path().string();
  const std::vector<std::string> names = {"a", "b", "c", "d"};
  std::vector<vc::ServiceCall> calls;
  for (const auto& n : names) calls.push_back({vc::Method::Delete, "/containers/groups/" + n});
  auto result = vc::callEach(env, calls, {});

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

// A stand-in service of its own on 8443 and a HOME laid out for it: a new
// certificate authority, so a certificate this process has not met before.
struct Service {
  vcsandbox::Sandbox sb{options()};
  e2e::TempHome home;
  vc::request::RequestService service;
  vc::CommandEnv env;

  static vcsandbox::SandboxOptions options() {
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);
    vcsandbox::SandboxOptions o;
    o.tlsPort = 8443;
    o.httpPort = -1;
    return o;
  }
  Service() {
    sb.start();
    sb.layOutCertDir(home.path());
    env.remote = &service;
    env.service = vc::ServiceAddress::FromUrl("https://" + sb.apiHost(), env.service.developerMode);
    env.space = sb.options().spaceGuid;
    env.home = home.path().string();
  }
  long handshakes() const { return sb.tlsCounts().handshakes; }
  long resumed() const { return sb.tlsCounts().resumed; }
};

TEST(SideBySide, RemovalsAfterTheFirstResumeItsTlsSession) {
  Service s;
  const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f"};
  for (const auto& n : names) s.sb.addGroup(n, 0);
  // A first call leaves a session behind; then all six must wait at the
  // service together: six connections, none of them a full handshake.
  vc::callService(s.env, {vc::Method::Get, "/containers/groups"});
  ASSERT_EQ(s.handshakes(), 1);
  s.sb.addOverride(
      {.method = "DELETE", .path = "/v3/containers/groups/*", .gate = 6, .gateTimeout = std::chrono::seconds(10)});
  std::vector<vc::ServiceCall> calls;
  for (const auto& n : names) calls.push_back({vc::Method::Delete, "/containers/groups/" + n});
  auto result = vc::callEach(s.env, calls, {});
  EXPECT_FALSE(result.failed);
  for (const auto& r : s.sb.requests("DELETE", "/v3/containers/groups/*")) EXPECT_NE(r.status, 503) << r.target;
  // The first connection may carry one removal; every other one resumes the session.
  EXPECT_GE(s.handshakes(), 6);
  EXPECT_EQ(s.handshakes() - s.resumed(), 1);
}

TEST(SideBySide, RequestsOneAfterAnotherPayOneFullHandshake) {
  Service s;
  for (const char* name : {"web", "a", "b"}) s.sb.addGroup(name, 0);
  // Each GET carries the body null, which the service reads: the connection
  // stays open, and three take one handshake.
  for (int i = 0; i < 3; ++i) vc::callService(s.env, {vc::Method::Get, "/containers/groups"});
  const auto gets = s.sb.requests("GET", "/v3/containers/groups");
  ASSERT_EQ(gets.size(), 3u);
  for (const auto& q : gets) EXPECT_EQ(q.body, "null");
  EXPECT_EQ(s.handshakes(), 1);
  // Removals keep their connection: two in a row take at most one more.
  const long before = s.handshakes();
  vc::callService(s.env, {vc::Method::Delete, "/containers/groups/a"});
  vc::callService(s.env, {vc::Method::Delete, "/containers/groups/b"});
  EXPECT_LE(s.handshakes() - before, 1);
  EXPECT_EQ(s.handshakes() - s.resumed(), 1);
}

TEST(SideBySide, ACertificateNeverTakesAnothersConnectionOrSession) {
  Service s;
  const std::string other = "0b1e2c3d-0000-4000-8000-0000000other";
  s.sb.layOutCertDir(s.home.path(), other);
  const std::string first = s.env.space;
  for (const std::string& space : {first, other, first, other}) {
    s.env.space = space;
    const vc::ServiceAnswer answer =
        s.env.remote->call(vc::newServiceClient(s.env, {vc::Method::Get, "/containers/groups"}));
    EXPECT_TRUE(answer.answered) << space;
  }
  auto reqs = s.sb.requests("GET", "/v3/containers/groups");
  ASSERT_EQ(reqs.size(), 4u);
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    ASSERT_TRUE(reqs[i].clientCert.has_value()) << i;
    EXPECT_NE(reqs[i].clientCert->find(i % 2 == 0 ? first : other), std::string::npos) << *reqs[i].clientCert;
  }
  // One full handshake for each certificate, none resumed across them.
  EXPECT_EQ(s.handshakes() - s.resumed(), 2);
}

}  // namespace
