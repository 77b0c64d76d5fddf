#pragma once
// The usage failure and the word lists every family takes its words from.
#include <cstddef>
#include <string>

#include "containers-plugin/kit/command_env.hpp"

namespace vc {

// "Incorrect Usage." with the usage of the command ("group-update"), then the
// command ends with status 1.
[[noreturn]] void usageFailure(const CommandEnv& env, const std::string& command);

// The words from position first on ("group remove a b", 2: "a b").
Words wordsFrom(const Words& words, std::size_t first);
// The words after the first.
inline Words afterFirst(const Words& words) { return wordsFrom(words, 1); }

}  // namespace vc
