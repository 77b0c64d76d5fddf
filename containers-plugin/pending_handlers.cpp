// Handlers whose commands are not built yet. Each fails loudly so that no
// command ever ends with status 0 having done nothing. A family file that
// implements a handler removes it from here.
#include "containers-plugin/kx_plugin.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"

namespace vc {
namespace {
[[noreturn]] void notImplemented(const char* handler) {
  kestrix::terminal::StdUI().Failed(std::string(handler) + ": not implemented yet");
  kestrix::terminal::PanicQuietly();  // Failed never returns; this tells the compiler so
}
}  // namespace

#define VC_PENDING(name, ...) \
  void MultiCmd::name(__VA_ARGS__) { notImplemented(#name); }

using S = const std::string&;
using W = const Words&;

VC_PENDING(ShellInit, S, S, S, S, S, bool, W)
VC_PENDING(DevInit, S, S, S, S, S, W)
VC_PENDING(ReprovisionSpace, S, S, S, S, S, W)
VC_PENDING(UnprovisionSpace, S, S, W)
VC_PENDING(GroupRemove, S, S, W)
VC_PENDING(GroupCreate, S, S, W)
VC_PENDING(GroupUpdate, S, S, W)
VC_PENDING(ServiceBindAction, S, S, S, W)
VC_PENDING(RouteMap, S, S, W)
VC_PENDING(RouteUnmap, S, S, W)
VC_PENDING(VolumeList, S, S, W)
VC_PENDING(VolumeRemove, S, S, W)
VC_PENDING(VolumeCreate, S, S, W)
VC_PENDING(VolumeInspect, S, S, W)
VC_PENDING(VolumeAddSpace, S, S, W)
VC_PENDING(VolumeRemoveSpace, S, S, W)
VC_PENDING(VolumeFsList, S, S)
VC_PENDING(VolumeFsCreate, S, S, W)
VC_PENDING(VolumeFsRemove, S, S, W)
VC_PENDING(VolumeFsInspect, S, S, W)
VC_PENDING(VolumeFsFlavorList, S, S, W)
VC_PENDING(IPList, S, S, W)
VC_PENDING(IPRequest, S, S, W)
VC_PENDING(IPRelease, S, S, W)
VC_PENDING(IPBind, S, S, W)
VC_PENDING(IPUnbind, S, S, W)
VC_PENDING(SetNamespace, S, S, W)
VC_PENDING(GetNamespace, S, S)
VC_PENDING(GetInfo, S, S, S, S, S, S, S)
VC_PENDING(WaitStatus, S, S, W)
VC_PENDING(VcDocker, S, W)
VC_PENDING(CopyImage, S, S, W)

#undef VC_PENDING

}  // namespace vc
