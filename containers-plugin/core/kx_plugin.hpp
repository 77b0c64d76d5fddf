#pragma once
// The container plugin object: metadata, the dispatcher and every handler.
// The handlers only forward to their family's functions (group_plugin.hpp,
// ...), handing them the CommandEnv that Run built.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "containers-plugin/kit/command_env.hpp"
#include "containers-plugin/kit/docker_tool.hpp"
#include "kestrix-cli-sdk/plugin/plugin.hpp"

namespace vc {

// The general help text, built once at start after the catalogue is chosen.
extern std::string helpContent;
void BuildHelpContent();

class MultiCmd : public kestrix::plugin::Plugin {
 public:
  kestrix::plugin::PluginMetadata GetMetadata() override;
  void Run(kestrix::plugin::PluginContext& context, const Words& args) override;

  // Catalogue lookups by exact command name ("group-create").
  std::string getUsageForCommand(const std::string& command);
  std::string getDescriptionForCommand(const std::string& command);

  // Local settings (kx_util.cpp).
  void setConfig(const std::string& regHost);
  std::pair<std::string, std::string> getConfig();

  // Handlers. Shapes: A (token, space, words without the first),
  // B (token, space, all words), C (token, space), D (space, "vc" + words),
  // E (token, space, org GUID, user name, API endpoint, words).
  void ShellInit(const std::string& token, const std::string& space, const std::string& org, const std::string& user,
                 const std::string& apiEndpoint, bool fetchCerts, const Words& words);
  void DevInit(const std::string& token, const std::string& space, const std::string& org, const std::string& user,
               const std::string& apiEndpoint, const Words& words);
  void ReprovisionSpace(const std::string& token, const std::string& space, const std::string& org,
                        const std::string& user, const std::string& apiEndpoint, const Words& words);
  void UnprovisionSpace(const std::string& token, const std::string& space, const Words& words);

  void GroupList(const std::string& token, const std::string& space, const Words& words);
  void GroupRemove(const std::string& token, const std::string& space, const Words& words);
  void GroupCreate(const std::string& token, const std::string& space, const Words& words);
  void GroupInspect(const std::string& token, const std::string& space, const Words& words);
  void GroupUpdate(const std::string& token, const std::string& space, const Words& words);
  void GroupInstances(const std::string& token, const std::string& space, const Words& words);
  void ServiceBindAction(const std::string& token, const std::string& space, const std::string& action,
                         const Words& words);
  void RouteMap(const std::string& token, const std::string& space, const Words& words);
  void RouteUnmap(const std::string& token, const std::string& space, const Words& words);

  void VolumeList(const std::string& token, const std::string& space, const Words& words);
  void VolumeRemove(const std::string& token, const std::string& space, const Words& words);
  void VolumeCreate(const std::string& token, const std::string& space, const Words& words);
  void VolumeInspect(const std::string& token, const std::string& space, const Words& words);
  void VolumeAddSpace(const std::string& token, const std::string& space, const Words& words);
  void VolumeRemoveSpace(const std::string& token, const std::string& space, const Words& words);
  void VolumeFsList(const std::string& token, const std::string& space);
  void VolumeFsCreate(const std::string& token, const std::string& space, const Words& words);
  void VolumeFsRemove(const std::string& token, const std::string& space, const Words& words);
  void VolumeFsInspect(const std::string& token, const std::string& space, const Words& words);
  void VolumeFsFlavorList(const std::string& token, const std::string& space, const Words& words);

  void IPList(const std::string& token, const std::string& space, const Words& words);
  void IPRequest(const std::string& token, const std::string& space, const Words& words);
  void IPRelease(const std::string& token, const std::string& space, const Words& words);
  void IPBind(const std::string& token, const std::string& space, const Words& words);
  void IPUnbind(const std::string& token, const std::string& space, const Words& words);

  void SetNamespace(const std::string& token, const std::string& space, const Words& words);
  void GetNamespace(const std::string& token, const std::string& space);
  void GetInfo(const std::string& token, const std::string& space, const std::string& spaceName,
               const std::string& orgGuid, const std::string& orgName, const std::string& apiEndpoint,
               const std::string& apiVersion);
  void WaitStatus(const std::string& token, const std::string& space, const Words& words);

  void VcDocker(const std::string& space, const Words& words);
  void CopyImage(const std::string& token, const std::string& space, const Words& words);

  // Set by Run before any handler starts.
  std::string vxsHost;
  kestrix::plugin::PluginContext* context = nullptr;

  // What every handler receives; built by Run from the context, before any
  // handler starts, and only read afterwards.
  CommandEnv env;
  // The docker tool the env points at; tests may put a recording one here
  // before Run.
  std::unique_ptr<DockerTool> docker;
};

}  // namespace vc
