#pragma once
// Commands carried out by the local docker tool against the service's
// Docker-compatible endpoint: the pass-through words and cpi.
#include "containers-plugin/kit/command_env.hpp"

namespace vc::passthrough {

// args: "vc" followed by the user's words from the docker sub-command on.
void VcDocker(const CommandEnv& env, const Words& args);
// words: all words ("cpi", SOURCE, DESTINATION).
void CopyImage(const CommandEnv& env, const Words& words);

// What docker is given for args: the host and TLS words of env's space
// (developer mode: the host word alone), then the user's words, with "-d"
// after a "run" that is not interactive.
Words dockerWords(const CommandEnv& env, const Words& args);

}  // namespace vc::passthrough
