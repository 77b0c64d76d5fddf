#pragma once
// The container plugin object: the host asks it for its metadata and hands
// it every command. Run is the dispatcher: it pre-processes the words,
// answers help, checks the login, builds the CommandEnv and calls the
// family function of the command's row in the command table.
#include <memory>

#include "containers-plugin/core/version.hpp"
#include "containers-plugin/kit/command_env.hpp"
#include "containers-plugin/kit/docker_tool.hpp"
#include "containers-plugin/kit/switches.hpp"
#include "kestrix-cli-sdk/plugin/plugin.hpp"

namespace vc {

class MultiCmd : public kestrix::plugin::Plugin {
 public:
  explicit MultiCmd(Switches switches = {}) : switches_(switches) {}

  kestrix::plugin::PluginMetadata GetMetadata() override;
  // Every abort raised below ends here and becomes the exit status.
  void Run(kestrix::plugin::PluginContext& context, const Words& args) override;

  // The docker tool commands run; tests may put a recording one here before Run.
  std::unique_ptr<DockerTool> docker;
  // The commit and time of the build, which --version prints; main stamps it.
  BuildStamp build;

 private:
  Switches switches_;
};

}  // namespace vc
