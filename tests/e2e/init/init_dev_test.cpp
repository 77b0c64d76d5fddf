// init in developer mode against the stand-in on an ephemeral plain HTTP
// port: the registry host that init and info derive from the service host
// is a host name with an optional port, never a URL.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "e2e/init/fake_docker.hpp"
#include "e2e/support/harness.hpp"
#include "e2e/support/sandbox_home.hpp"
#include "sandbox/sandbox.hpp"

namespace {

using nlohmann::json;

class InitDev : public ::testing::Test {
 protected:
  InitDev() : docker(home) {}
  void SetUp() override { sb = e2e::startSandbox(home, /*devMode=*/true); }
  e2e::RunResult run(const std::vector<std::string>& words) {
    auto env = docker.env();
    env["VC_DEV"] = "true";
    return home.run(words, env);
  }
  std::string storedRegistry() const {
    auto settings = json::parse(home.readFile(".kestrix/plugins/Vorlan-Containers/config.json"));
    return settings.value("reg_host", "");
  }
  std::string registryRow(const std::string& out) const {
    const std::string label = "Registry host            ";
    auto at = out.find(label);
    if (at == std::string::npos) return "(no registry row)";
    auto end = out.find("   \n", at);
    return out.substr(at + label.size(), end - at - label.size());
  }
  // The certificate call answers a set of the stand-in's with an empty registry host.
  void answerWithoutARegistryHost() {
    const auto issued = sb->issueClientCert();
    const json record = {{"ca_cert", issued.caPem},
                         {"server_cert", issued.serverPem},
                         {"user_cert", issued.certPem},
                         {"user_key", issued.keyPem},
                         {"reg_host", ""}};
    sb->addOverride({.method = "PUT", .path = "/v3/tlskey/refresh", .status = 201, .body = record.dump()});
  }
  // The service host as developer mode has it: http://containers-api.DOMAIN:PORT.
  std::string hostAndPort() const { return sb->options().domain + ":" + std::to_string(sb->httpPort()); }

  e2e::TempHome home;
  e2e::FakeDocker docker;
  std::unique_ptr<vcsandbox::Sandbox> sb;
};

TEST_F(InitDev, InfoWithoutASettingDerivesAHostName) {
  auto r = run({"info"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(registryRow(r.out), "registry." + hostAndPort());
}

TEST_F(InitDev, AnEmptyRegistryHostFromTheServiceIsDerivedFromTheServiceHost) {
  answerWithoutARegistryHost();
  auto r = run({"init"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string registry = "registry." + hostAndPort();
  EXPECT_NE(r.out.find("Authenticating with registry at host name " + registry + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(storedRegistry(), registry);
  auto calls = docker.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[1].words, (std::vector<std::string>{"login", "-u", "bearer", "--password-stdin", registry}));

  auto info = run({"info"});
  EXPECT_EQ(registryRow(info.out), registry) << info.out;
}

TEST_F(InitDev, EarlyRegistrySettingOfADevelopmentHostIsAHostName) {
  // Nothing answers there: the command ends at the certificate call, after
  // the early setting.
  auto r = run({"init", "--host", "https://dev-test.vc.localhost"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("FAILED\n\nError getting response, check your network connection.\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(storedRegistry(), "registry.dev-test.vc.localhost");

  auto info = run({"info"});
  EXPECT_EQ(registryRow(info.out), "registry.dev-test.vc.localhost") << info.out;
}

// What a killed writer left beside the wrapper script and the docker
// configuration (which holds the access token) goes once it is a minute old;
// a younger one may be a writer's at work and stays.
TEST_F(InitDev, TemporariesAKilledWriterLeftAreRemoved) {
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2);
  const std::vector<std::string> stale = {".vcx/.vorlan-containers.tmp.AAAAAA", ".docker/.config.json.tmp.BBBBBB"};
  const std::vector<std::string> young = {".vcx/.vorlan-containers.tmp.CCCCCC", ".docker/.config.json.tmp.DDDDDD"};
  for (const auto& name : stale) {
    home.writeFile(name, "token");
    std::filesystem::last_write_time(home.path() / name, old);
  }
  for (const auto& name : young) home.writeFile(name, "token");
  answerWithoutARegistryHost();
  auto r = run({"init"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = run({"devinit", "--host", hostAndPort()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_TRUE(std::filesystem::exists(home.path() / ".docker/config.json"));
  for (const auto& name : stale) EXPECT_FALSE(std::filesystem::exists(home.path() / name)) << name;
  for (const auto& name : young) EXPECT_TRUE(std::filesystem::exists(home.path() / name)) << name;
}

}  // namespace
