#pragma once
// The account and the space: info, the registry namespace, unprovision and
// reprovision, and waiting for a group or container to settle.
#include <functional>

#include "containers-plugin/command_env.hpp"

namespace vc::account {

void GetInfo(const CommandEnv& env);
// words: the words without the family word ("set", NAMESPACE).
void SetNamespace(const CommandEnv& env, const Words& words);
void GetNamespace(const CommandEnv& env);
// words: all words ("unprovision", options...).
void UnprovisionSpace(const CommandEnv& env, const Words& words);
// words: all words. initialise runs the initialisation again with the given
// words (the dispatcher binds it to init), so this family never calls another.
void ReprovisionSpace(const CommandEnv& env, const Words& words,
                      const std::function<void(const Words&)>& initialise);
// words: all words ("wait-status", ..., NAME): the name is the third word.
void WaitStatus(const CommandEnv& env, const Words& words);

}  // namespace vc::account
