/*
 * Both commands hand env and a fixed name to notImplemented; fetchCerts and words go unread.
 */
#include "containers-plugin/init_plugin.hpp"

namespace vc::setup {

void ShellInit(const CommandEnv& env, bool, const Words&) { notImplemented(env, "ShellInit"); }
void DevInit(const CommandEnv& env, const Words&) { notImplemented(env, "DevInit"); }

}  // namespace vc::setup
