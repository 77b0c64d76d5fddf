/*
 * Each command hands env and a fixed label to notImplemented without reading its words; the label
 * is the function's name with IP in front, so Bind passes "IPBind".
 */
#include "containers-plugin/ip_plugin.hpp"

namespace vc::ips {

void List(const CommandEnv& env, const Words&) { notImplemented(env, "IPList"); }
void Request(const CommandEnv& env, const Words&) { notImplemented(env, "IPRequest"); }
void Release(const CommandEnv& env, const Words&) { notImplemented(env, "IPRelease"); }
void Bind(const CommandEnv& env, const Words&) { notImplemented(env, "IPBind"); }
void Unbind(const CommandEnv& env, const Words&) { notImplemented(env, "IPUnbind"); }

}  // namespace vc::ips
