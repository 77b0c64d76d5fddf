/*
 * Both handlers ignore their words and only hand their own name to notImplemented.
 */
#include "containers-plugin/docker_plugin.hpp"

namespace vc::passthrough {

void VcDocker(const CommandEnv& env, const Words&) { notImplemented(env, "VcDocker"); }
void CopyImage(const CommandEnv& env, const Words&) { notImplemented(env, "CopyImage"); }

}  // namespace vc::passthrough
