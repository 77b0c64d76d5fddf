/*
 * Every account command here only hands env and its own name to notImplemented; the words, and the
 * callback given to ReprovisionSpace, are left unnamed and never read.
 */
#include "containers-plugin/account_plugin.hpp"

namespace vc::account {

void GetInfo(const CommandEnv& env) { notImplemented(env, "GetInfo"); }
void SetNamespace(const CommandEnv& env, const Words&) { notImplemented(env, "SetNamespace"); }
void GetNamespace(const CommandEnv& env) { notImplemented(env, "GetNamespace"); }
void UnprovisionSpace(const CommandEnv& env, const Words&) { notImplemented(env, "UnprovisionSpace"); }
void ReprovisionSpace(const CommandEnv& env, const Words&, const std::function<void(const Words&)>&) {
  notImplemented(env, "ReprovisionSpace");
}
void WaitStatus(const CommandEnv& env, const Words&) { notImplemented(env, "WaitStatus"); }

}  // namespace vc::account
