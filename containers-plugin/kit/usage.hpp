#pragma once
// The usage failure and the word lists every family takes its words from.
#include <cstddef>
#include <string>

#include "containers-plugin/kit/command_env.hpp"

namespace vc {

// "Incorrect Usage." with the usage of the command ("group-update"), then the
// command ends with status 1.
[[noreturn]] void usageFailure(const CommandEnv& env, const std::string& command);

// An empty word that names something in a service address would address
// the whole collection instead ("DELETE /volumes/"): the command ends with
// FAILED and a message naming the word by its usage placeholder (role,
// e.g. "GROUP_NAME") before anything is sent. requireNames refuses the
// whole list when any of its words is empty.
void requireName(const CommandEnv& env, const std::string& word, const std::string& role);
void requireNames(const CommandEnv& env, const Words& words, const std::string& role);

// The words from position first on ("group remove a b", 2: "a b").
Words wordsFrom(const Words& words, std::size_t first);
// The words after the first.
inline Words afterFirst(const Words& words) { return wordsFrom(words, 1); }

// The words with sep between them ({"a", "b"}, ", ": "a, b").
std::string joinWords(const Words& words, const std::string& sep);

}  // namespace vc
