/*
 * Each command for volumes and their file systems hands its environment and a fixed operation name
 * to notImplemented, and does nothing else. The word parameters are left unnamed, because whatever
 * the user typed after the command is neither read nor checked here; FsList takes no words at all.
 */
#include "containers-plugin/volume_plugin.hpp"

namespace vc::volumes {

void List(const CommandEnv& env, const Words&) { notImplemented(env, "VolumeList"); }
void Remove(const CommandEnv& env, const Words&) { notImplemented(env, "VolumeRemove"); }
void Create(const CommandEnv& env, const Words&) { notImplemented(env, "VolumeCreate"); }
void Inspect(const CommandEnv& env, const Words&) { notImplemented(env, "VolumeInspect"); }
void AddSpace(const CommandEnv& env, const Words&) { notImplemented(env, "VolumeAddSpace"); }
void RemoveSpace(const CommandEnv& env, const Words&) { notImplemented(env, "VolumeRemoveSpace"); }
void FsList(const CommandEnv& env) { notImplemented(env, "VolumeFsList"); }
void FsCreate(const CommandEnv& env, const Words&) { notImplemented(env, "VolumeFsCreate"); }
void FsRemove(const CommandEnv& env, const Words&) { notImplemented(env, "VolumeFsRemove"); }
void FsInspect(const CommandEnv& env, const Words&) { notImplemented(env, "VolumeFsInspect"); }
void FsFlavorList(const CommandEnv& env, const Words&) { notImplemented(env, "VolumeFsFlavorList"); }

}  // namespace vc::volumes
