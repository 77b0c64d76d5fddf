// wait-status, unprovision and reprovision through the dispatcher, in
// developer mode: plain HTTP on an ephemeral port, token headers.
#include <gtest/gtest.h>

#include <memory>

#include "e2e/support/harness.hpp"
#include "sandbox/sandbox.hpp"
#include "e2e/support/sandbox_home.hpp"

namespace {

class AccountDev : public ::testing::Test {
 protected:
  void SetUp() override { sb = e2e::startSandbox(home, /*devMode=*/true); }
  e2e::RunResult run(const std::vector<std::string>& args, const std::string& input = "") {
    return home.run(args, {{"VC_DEV", "true"}}, input);
  }

  e2e::TempHome home;
  std::unique_ptr<vcsandbox::Sandbox> sb;
};

TEST_F(AccountDev, WaitStatusReachesTheWaitAndNotDocker) {
  sb->addGroup("web", 1);
  sb->setTransient("web", 2);
  auto r = run({"wait-status", "web"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "OK\n");
  EXPECT_EQ(r.err, "");  // no terminal: no status line
  auto reqs = sb->requests("GET", "/v3/containers/web/status");
  ASSERT_EQ(reqs.size(), 3u);
  for (const auto& q : reqs) EXPECT_EQ(q.header("X-Auth-Token"), sb->token());
}

TEST_F(AccountDev, WaitStatusWithoutANameIsAUsageFailure) {
  auto r = run({"wait-status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("kestrix vc wait-status [NAME]"), std::string::npos) << r.out;
  EXPECT_TRUE(sb->requests().empty());
}

TEST_F(AccountDev, WaitStatusForAnUnknownNameFails) {
  auto r = run({"wait-status", "ghost"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("FAILED\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("NOT_FOUND"), std::string::npos) << r.out;
}

TEST_F(AccountDev, ConfirmationQuestionsAsTheUserSeesThem) {
  struct Case {
    std::vector<std::string> words;
    const char* question;
    const char* refused;
  } cases[] = {
      {{"unprovision"},
       "\nUnprovisioning will cause all groups and containers to be deleted.Type 'yes' to continue> ",
       "FAILED\nCanceling unprovision operation\n\n"},
      {{"reprovision", "eu-de"},
       "\nReprovisioning will cause all groups and containers to be deleted.Type 'yes' to continue> ",
       "FAILED\nCanceling reprovision operation\n\n"},
  };
  for (const auto& c : cases) {
    auto r = run(c.words, "y\n");
    EXPECT_EQ(r.status, 1) << c.words[0];
    EXPECT_EQ(r.out, std::string(c.question) + c.refused);
  }
  EXPECT_TRUE(sb->requests().empty());

  auto yes = run({"unprovision"}, " Yes \n");
  ASSERT_EQ(yes.status, 0) << yes.out << yes.err;
  EXPECT_EQ(yes.out, std::string(cases[0].question) +
                         "Proceeding to unprovision the service...\n"
                         "Removing Vorlan Containers. This may take a few moments...\nOK\n");
  EXPECT_EQ(sb->requests("DELETE", "/v3/service/instance").size(), 1u);
}

TEST_F(AccountDev, NamespaceCommandsThroughTheDispatcher) {
  auto get = run({"namespace-get"});
  ASSERT_EQ(get.status, 0) << get.out << get.err;
  EXPECT_EQ(get.out, "demo\n");

  auto wrongCount = run({"namespace-set"});
  EXPECT_EQ(wrongCount.status, 1);
  EXPECT_NE(wrongCount.out.find("kestrix vc namespace-set NAMESPACE"), std::string::npos) << wrongCount.out;
  EXPECT_TRUE(sb->requests("PUT", "*").empty());
}

}  // namespace
