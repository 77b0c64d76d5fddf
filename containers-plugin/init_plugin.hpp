#pragma once
// Initialisation: init and devinit, the space's client certificates, the
// registry login and the docker usage hints.
#include "containers-plugin/command_env.hpp"

namespace vc::setup {

// words: all words ("init", options...). fetchCerts: ask the service for the
// space's client certificates (the dispatcher passes true).
void ShellInit(const CommandEnv& env, bool fetchCerts, const Words& words);
// words: all words ("devinit", options...).
void DevInit(const CommandEnv& env, const Words& words);

}  // namespace vc::setup
