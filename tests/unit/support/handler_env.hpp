#pragma once
// Runs a command family's handler in this process: a CommandEnv over a
// throw-away HOME, a UI that writes into a buffer, a recording docker tool,
// and the stand-in service in developer mode on an ephemeral port (token
// headers, plain HTTP on loopback).
//
//   handlertest::HandlerEnv h;
//   h.sandbox.addGroup("web", 2);
//   vc::groups::GroupList(h.env, {"groups", "-q"});
//   EXPECT_EQ(h.out(), "...");
//   auto failure = h.failure([&] { vc::groups::GroupInspect(h.env, {"inspect", "nope"}); });
//
// For client certificates over HTTPS use HandlerEnv(Mode::Certificate): it
// needs port 8443, so its test takes the CTest lock port8443.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "containers-plugin/core/kx_catalogue.hpp"
#include "containers-plugin/kit/command_env.hpp"
#include "containers-plugin/kit/docker_tool.hpp"
#include "containers-plugin/i18n/i18n.hpp"
#include "kestrix-cli-sdk/common/abort/abort.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/color.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"
#include "sandbox/sandbox.hpp"

namespace handlertest {

enum class Mode { Developer, Certificate };

inline vcsandbox::SandboxOptions sandboxOptions(Mode mode) {
  vcsandbox::SandboxOptions o;
  if (mode == Mode::Developer) {
    o.tlsPort = -1;
    o.httpPort = 0;
  } else {
    o.tlsPort = 8443;
    o.httpPort = -1;
  }
  return o;
}

class HandlerEnv {
 public:
  explicit HandlerEnv(Mode mode = Mode::Developer) : sandbox(sandboxOptions(mode)) {
    static bool once = [] {
      vc::i18n::Init("en_US", vc::i18n::PosixDetector());
      return true;
    }();
    (void)once;
    // Loopback only: no proxy from the developer's environment in between.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      unsetenv(v);
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "vc-handler-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    home = tmpl;

    kestrix::terminal::SetColorEnabled(false);
    kestrix::terminal::SetStdUI(kestrix::terminal::NewUI(in_, out_));
    try {
      start(mode);
    } catch (...) {
      // No destructor runs for a constructor that throws: the folder goes here.
      kestrix::terminal::SetStdUI(kestrix::terminal::NewUI(std::cin, std::cout));
      std::error_code ec;
      std::filesystem::remove_all(home, ec);
      throw;
    }
  }

  ~HandlerEnv() {
    kestrix::terminal::SetStdUI(kestrix::terminal::NewUI(std::cin, std::cout));
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }

  HandlerEnv(const HandlerEnv&) = delete;
  HandlerEnv& operator=(const HandlerEnv&) = delete;

  // Everything printed through the UI so far.
  std::string out() const { return out_.str(); }
  void clearOut() { out_.str(""); }
  // Lines the command will read from standard input.
  void input(const std::string& text) {
    in_.str(text);
    in_.clear();
  }

  // Runs f, which must end the command; returns its exit status and what it printed.
  struct Ending {
    int status = -1;
    std::string out;
  };
  Ending ending(const std::function<void()>& f) {
    try {
      f();
    } catch (const kestrix::Abort& a) {
      std::ostringstream extra;
      int status = kestrix::HandleAbort(a, extra);
      return {status, out() + extra.str()};
    }
    ADD_FAILURE() << "expected the command to end early";
    return {0, out()};
  }

  vcsandbox::Sandbox sandbox;
  vc::RecordingDockerTool docker;
  std::filesystem::path home;
  vc::CommandEnv env;

 private:
  void start(Mode mode) {
    sandbox.start();

    env.home = home.string();
    env.space = sandbox.options().spaceGuid;
    env.spaceName = sandbox.options().spaceName;
    env.orgGuid = sandbox.options().orgGuid;
    env.orgName = sandbox.options().orgName;
    env.user = sandbox.options().userName;
    env.token = sandbox.token();
    env.header = {{"X-Auth-Token", env.token}, {"X-Auth-Project-Id", env.space}};
    env.ui = &kestrix::terminal::StdUI();
    env.docker = &docker;
    env.usageOf = vc::getUsageForCommand;
    if (mode == Mode::Developer) {
      env.service.developerMode = true;
      env.service = vc::ServiceAddress::FromUrl("http://127.0.0.1:" + std::to_string(sandbox.httpPort()),
                                                env.service.developerMode);
      env.apiEndpoint = env.service.url();
    } else {
      env.service = vc::ServiceAddress::FromUrl("https://" + sandbox.apiHost(), env.service.developerMode);
      env.apiEndpoint = "https://api." + sandbox.options().domain;
      sandbox.layOutCertDir(home);
    }
  }

  std::istringstream in_;
  std::ostringstream out_;
};

}  // namespace handlertest
