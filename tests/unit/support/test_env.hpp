#pragma once
// What every in-process handler test needs: a CommandEnv over a throw-away
// HOME, a UI that writes into a buffer, and a recording docker tool. The
// service behind env.remote is the deriving env's: the fake (fake_env.hpp)
// or the stand-in over loopback (handler_env.hpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "containers-plugin/core/kx_catalogue.hpp"
#include "containers-plugin/i18n/i18n.hpp"
#include "containers-plugin/kit/command_env.hpp"
#include "containers-plugin/kit/docker_tool.hpp"
#include "kestrix-cli-sdk/common/abort/abort.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/color.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"

namespace handlertest {

class TestEnv {
 public:
  TestEnv() {
    static bool once = [] {
      vc::i18n::Init("en_US", vc::i18n::PosixDetector());
      return true;
    }();
    (void)once;
    std::string tmpl = (std::filesystem::temp_directory_path() / "vc-handler-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    home = tmpl;
    kestrix::terminal::SetColorEnabled(false);
    kestrix::terminal::SetStdUI(kestrix::terminal::NewUI(in_, out_));
    env.home = home.string();
    env.ui = &kestrix::terminal::StdUI();
    env.docker = &docker;
    env.usageOf = vc::getUsageForCommand;
  }

  ~TestEnv() {
    kestrix::terminal::SetStdUI(kestrix::terminal::NewUI(std::cin, std::cout));
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }

  TestEnv(const TestEnv&) = delete;
  TestEnv& operator=(const TestEnv&) = delete;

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

  vc::RecordingDockerTool docker;
  std::filesystem::path home;
  vc::CommandEnv env;

 private:
  std::istringstream in_;
  std::ostringstream out_;
};

}  // namespace handlertest
