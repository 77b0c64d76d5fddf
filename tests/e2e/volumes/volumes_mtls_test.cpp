// Normal mode on port 8443: the file-system list presents the client
// certificate, while file-system create and remove send the token headers
// over the default client and never the certificate.
#include <gtest/gtest.h>

#include <memory>

#include "e2e/support/harness.hpp"
#include "sandbox/sandbox.hpp"
#include "e2e/support/sandbox_home.hpp"

namespace {

class VolumesMtls : public ::testing::Test {
 protected:
  void SetUp() override { sb = e2e::startSandbox(home, /*devMode=*/false); }
  // The default client trusts the system roots; here those are the stand-in's CA.
  e2e::RunResult run(const std::vector<std::string>& args) {
    return home.run(args, {{"SSL_CERT_FILE", sb->caFile().string()}});
  }

  e2e::TempHome home;
  std::unique_ptr<vcsandbox::Sandbox> sb;
};

TEST_F(VolumesMtls, CertificateForTheListTokenHeadersForCreateAndRemove) {
  auto c = run({"volume-fs-create", "fs1", "20", "0.25"});
  ASSERT_EQ(c.status, 0) << c.out << c.err;
  EXPECT_EQ(c.out, "OK\nCreate filesystem request accepted: fs1.\n");

  auto l = run({"volume-fs"});
  ASSERT_EQ(l.status, 0) << l.out << l.err;
  EXPECT_EQ(l.out.rfind("Name   Size   IOPS/GB   Created   ", 0), 0u) << l.out;
  EXPECT_NE(l.out.find("\nfs1    20     0.25      "), std::string::npos) << l.out;

  auto r = run({"volume-fs-remove", "fs1"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "OK\nFilesystem 'fs1' was removed.\n");

  auto reqs = sb->requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (const auto& q : reqs) EXPECT_TRUE(q.tls) << q.target;
  const auto& create = reqs[0];
  EXPECT_EQ(create.target, "/v3/volumes/fs/create");
  EXPECT_EQ(create.body, R"({"fsName":"fs1","fsSize":"20","fsIOPS":"0.25"})");
  EXPECT_EQ(create.header("X-Auth-Token"), sb->token());
  EXPECT_EQ(create.header("X-Auth-Project-Id"), sb->options().spaceGuid);
  EXPECT_FALSE(create.clientCert.has_value());

  const auto& list = reqs[1];
  EXPECT_EQ(list.target, "/v3/volumes/fs/json");
  ASSERT_TRUE(list.clientCert.has_value());
  EXPECT_NE(list.clientCert->find(sb->options().spaceGuid), std::string::npos) << *list.clientCert;
  EXPECT_FALSE(list.hasHeader("X-Auth-Token"));

  const auto& remove = reqs[2];
  EXPECT_EQ(remove.method, "DELETE");
  EXPECT_EQ(remove.target, "/v3/volumes/fs/fs1");
  EXPECT_EQ(remove.header("X-Auth-Token"), sb->token());
  EXPECT_FALSE(remove.clientCert.has_value());
}

}  // namespace
