// The plugin context renews the access token through the UAA the host
// configuration names, and stores both new tokens in the Cloud Foundry file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "e2e/support/harness.hpp"
#include "kestrix-cli-sdk/kestrix/configuration/core_config/config_repository.hpp"
#include "kestrix-cli-sdk/plugin/plugin_context.hpp"
#include "sandbox/sandbox.hpp"
#include "e2e/support/sandbox_home.hpp"

namespace {

class TokenRefresh : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("KESTRIX_HOME");
    sb = e2e::startSandbox(home, /*devMode=*/true);
  }

  std::shared_ptr<kestrix::configuration::core_config::ReadWriter> repository() {
    return kestrix::configuration::core_config::NewCoreConfigFromPath(
        (home.path() / ".cf/config.json").string(), (home.path() / ".kestrix/config.json").string(),
        [](const kestrix::Error& e) { FAIL() << e.message(); });
  }

  nlohmann::json cfFile() { return nlohmann::json::parse(home.readFile(".cf/config.json")); }

  e2e::TempHome home;
  std::unique_ptr<vcsandbox::Sandbox> sb;
};

TEST_F(TokenRefresh, NewTokensAreReturnedAndStored) {
  const auto before = cfFile();
  auto repo = repository();
  auto context = kestrix::plugin::NewPluginContext("Vorlan-Containers", repo);
  auto result = context->TokenRefresh();
  ASSERT_FALSE(result.err) << result.err.message();
  EXPECT_EQ(result.value.rfind("bearer ", 0), 0u) << result.value;
  EXPECT_NE(result.value, before["AccessToken"]);
  EXPECT_EQ(context->AccessToken(), result.value);

  const auto after = cfFile();
  EXPECT_EQ(after["AccessToken"], result.value);
  EXPECT_FALSE(after["RefreshToken"].get<std::string>().empty());
  // The rest of the file is left as it was.
  EXPECT_EQ(after["SpaceFields"], before["SpaceFields"]);
  EXPECT_EQ(after["Target"], before["Target"]);

  auto grants = sb->requests("POST", "/oauth/token");
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].header("Authorization"), "Basic Y2Y6");
  EXPECT_EQ(grants[0].header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(TokenRefresh, RefusalLeavesBothTokensAlone) {
  auto cf = cfFile();
  cf["RefreshToken"] = "not-the-right-one";
  home.writeCfConfig(cf);
  const auto before = cfFile();

  auto context = kestrix::plugin::NewPluginContext("Vorlan-Containers", repository());
  auto result = context->TokenRefresh();
  ASSERT_TRUE(result.err);
  EXPECT_EQ(result.err.message().rfind("Invalid auth token: ", 0), 0u) << result.err.message();
  EXPECT_EQ(result.value, "");
  EXPECT_EQ(cfFile()["AccessToken"], before["AccessToken"]);
  EXPECT_EQ(cfFile()["RefreshToken"], before["RefreshToken"]);
}

}  // namespace
