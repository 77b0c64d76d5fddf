// MultiCmd's handlers keep their names and argument shapes; each forwards to
// its family with the env that Run built (the token and space it is given
// are the env's own).
#include "containers-plugin/commands/account_plugin.hpp"
#include "containers-plugin/commands/docker_plugin.hpp"
#include "containers-plugin/commands/group_plugin.hpp"
#include "containers-plugin/commands/init_plugin.hpp"
#include "containers-plugin/commands/ip_plugin.hpp"
#include "containers-plugin/core/kx_plugin.hpp"
#include "containers-plugin/commands/volume_plugin.hpp"

namespace vc {

using S = const std::string&;
using W = const Words&;

// The unnamed strings are dropped here, so a changed token or space argument has no effect; only
// what env holds reaches the setup code. fetchCerts is the one setting handed through apart from
// the words.
void MultiCmd::ShellInit(S, S, S, S, S, bool fetchCerts, W words) { setup::ShellInit(env, fetchCerts, words); }
void MultiCmd::DevInit(S, S, S, S, S, W words) { setup::DevInit(env, words); }
// Initialisation is handed over as a callback, so account::ReprovisionSpace decides whether it
// runs and with which words. A run started this way passes true for fetchCerts, whatever the user
// typed. The lambda captures this and reads env when it is called, so it must not outlive this
// object.
void MultiCmd::ReprovisionSpace(S, S, S, S, S, W words) {
  account::ReprovisionSpace(env, words, [this](const Words& initWords) { setup::ShellInit(env, true, initWords); });
}
void MultiCmd::UnprovisionSpace(S, S, W words) { account::UnprovisionSpace(env, words); }

void MultiCmd::GroupList(S, S, W words) { groups::List(env, words); }
void MultiCmd::GroupRemove(S, S, W words) { groups::Remove(env, words); }
void MultiCmd::GroupCreate(S, S, W words) { groups::Create(env, words); }
void MultiCmd::GroupInspect(S, S, W words) { groups::Inspect(env, words); }
void MultiCmd::GroupUpdate(S, S, W words) { groups::Update(env, words); }
void MultiCmd::GroupInstances(S, S, W words) { groups::Instances(env, words); }
// Of the three strings only the third, action, is used. All three have the same type, so a caller
// that swaps them still compiles and would hand a token or space on as the action.
void MultiCmd::ServiceBindAction(S, S, S action, W words) { groups::ServiceBindAction(env, action, words); }
void MultiCmd::RouteMap(S, S, W words) { groups::RouteMap(env, words); }
void MultiCmd::RouteUnmap(S, S, W words) { groups::RouteUnmap(env, words); }

void MultiCmd::VolumeList(S, S, W words) { volumes::List(env, words); }
void MultiCmd::VolumeRemove(S, S, W words) { volumes::Remove(env, words); }
void MultiCmd::VolumeCreate(S, S, W words) { volumes::Create(env, words); }
void MultiCmd::VolumeInspect(S, S, W words) { volumes::Inspect(env, words); }
void MultiCmd::VolumeAddSpace(S, S, W words) { volumes::AddSpace(env, words); }
void MultiCmd::VolumeRemoveSpace(S, S, W words) { volumes::RemoveSpace(env, words); }
// No words are taken, so surplus ones cannot be noticed from here on; a check of their number has
// to come before this call.
void MultiCmd::VolumeFsList(S, S) { volumes::FsList(env); }
void MultiCmd::VolumeFsCreate(S, S, W words) { volumes::FsCreate(env, words); }
void MultiCmd::VolumeFsRemove(S, S, W words) { volumes::FsRemove(env, words); }
void MultiCmd::VolumeFsInspect(S, S, W words) { volumes::FsInspect(env, words); }
void MultiCmd::VolumeFsFlavorList(S, S, W words) { volumes::FsFlavorList(env, words); }

void MultiCmd::IPList(S, S, W words) { ips::List(env, words); }
void MultiCmd::IPRequest(S, S, W words) { ips::Request(env, words); }
void MultiCmd::IPRelease(S, S, W words) { ips::Release(env, words); }
void MultiCmd::IPBind(S, S, W words) { ips::Bind(env, words); }
void MultiCmd::IPUnbind(S, S, W words) { ips::Unbind(env, words); }

void MultiCmd::SetNamespace(S, S, W words) { account::SetNamespace(env, words); }
void MultiCmd::GetNamespace(S, S) { account::GetNamespace(env); }
// All seven strings are ignored: the report is drawn from env alone, and a value passed here
// cannot change it.
void MultiCmd::GetInfo(S, S, S, S, S, S, S) { account::GetInfo(env); }
void MultiCmd::WaitStatus(S, S, W words) { account::WaitStatus(env, words); }

// One string precedes the words here, not two as in CopyImage below.
void MultiCmd::VcDocker(S, W args) { passthrough::VcDocker(env, args); }
void MultiCmd::CopyImage(S, S, W words) { passthrough::CopyImage(env, words); }

}  // namespace vc
