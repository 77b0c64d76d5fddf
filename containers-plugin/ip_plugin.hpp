#pragma once
// Public IP addresses: list, request, release, bind and unbind.
#include "containers-plugin/command_env.hpp"

namespace vc::ips {

// "ips": all words; the others: the words without the family word ("release", IP...).
void List(const CommandEnv& env, const Words& words);
void Request(const CommandEnv& env, const Words& words);
void Release(const CommandEnv& env, const Words& words);
void Bind(const CommandEnv& env, const Words& words);
void Unbind(const CommandEnv& env, const Words& words);

}  // namespace vc::ips
