// info and the token-header commands in normal mode: HTTPS on port 8443.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "e2e/support/harness.hpp"
#include "sandbox/sandbox.hpp"
#include "e2e/support/sandbox_home.hpp"

namespace {

// Checks which credential a command presents over HTTPS: info shows the client certificate and
// sends no token header, while namespace-set and unprovision send the token headers and no
// certificate. The fixture starts a sandbox with developer mode off for each test. A test seeds
// it, runs a command through home, then compares the printed output and the requests the sandbox
// recorded.
class AccountMtls : public ::testing::Test {
 protected:
  void SetUp() override { sb = e2e::startSandbox(home, /*devMode=*/false); }

  // Declared before the sandbox, so it is destroyed after it: the sandbox was started with this
  // home.
  e2e::TempHome home;
  std::unique_ptr<vcsandbox::Sandbox> sb;
};

TEST_F(AccountMtls, InfoWithTheClientCertificate) {
  sb->addIp("198.51.100.7", "c-1");
  sb->setMessages({{{"message", "Hello"}, {"created_date", "2024-05-01"}}});
  auto r = home.run({"info"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string host = "https://" + sb->apiHost();
  // Rows are looked up one by one, so their order is not checked, but the blanks before each line
  // end are.
  for (const std::string& row : std::vector<std::string>{
           "VXS host/url             " + host + "   \n",
           "Kestrix api host/url     https://api." + sb->options().domain + "   \n",
           "Namespace                demo   \n",
           "Containers limit         Unlimited   \n",
           "Public IPs bound         1   \n",
           std::string(
               "******************\n* SYSTEM MESSAGE *\n******************\nHello || Creation Time: 2024-05-01\n"),
       }) {
    EXPECT_NE(r.out.find(row), std::string::npos) << row << "\n" << r.out;
  }
  auto reqs = sb->requests();
  // A call added to info changes this count, and the loop below holds it to the certificate too.
  ASSERT_EQ(reqs.size(), 5u);
  for (const auto& q : reqs) {
    EXPECT_TRUE(q.clientCert.has_value()) << q.target;
    EXPECT_FALSE(q.hasHeader("X-Auth-Token")) << q.target;
  }
}

TEST_F(AccountMtls, TokenHeaderCommandsNeverPresentTheCertificate) {
  // The service's CA stands in for the system's roots, which these calls trust.
  const std::map<std::string, std::string> roots = {{"SSL_CERT_FILE", sb->caFile().string()}};
  sb->setNamespace("");
  auto set = home.run({"namespace-set", "acme"}, roots);
  ASSERT_EQ(set.status, 0) << set.out << set.err;
  EXPECT_EQ(set.out, "acme\n");
  auto gone = home.run({"unprovision", "--force"}, roots);
  ASSERT_EQ(gone.status, 0) << gone.out << gone.err;

  auto reqs = sb->requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Requests are recorded in the order of the two commands; the ASSERT above keeps the indexes in
  // range.
  EXPECT_EQ(reqs[0].method + " " + reqs[0].target, "PUT /v3/registry/namespaces/acme");
  EXPECT_EQ(reqs[1].method + " " + reqs[1].target, "DELETE /v3/service/instance");
  for (const auto& q : reqs) {
    EXPECT_TRUE(q.tls);
    EXPECT_FALSE(q.clientCert.has_value()) << q.target;
    EXPECT_EQ(q.header("X-Auth-Token"), sb->token());
    EXPECT_EQ(q.header("X-Auth-Project-Id"), sb->options().spaceGuid);
  }
}

}  // namespace
