#pragma once
// Which handler a command reaches, one row per command, beside the command
// catalogue (kx_catalogue): a test holds the two to each other.
#include <cstddef>
#include <string_view>
#include <vector>

#include "containers-plugin/kit/command_env.hpp"

namespace vc {

class MultiCmd;

enum class WordRule { Any, AtLeast, Exactly };

struct DispatchRow {
  std::string_view name;  // the catalogue's name: "group-create", "ps", "wait-status"
  WordRule rule = WordRule::Any;
  std::size_t count = 0;  // of all words after the hyphen rule
  // Refuse "--privileged" in the words from this position on (0: no check);
  // the check comes before the word count.
  std::size_t privilegedFrom = 0;
  bool hidden = false;  // reachable, but not in the catalogue (devinit)
  void (*call)(MultiCmd& cmd, const Words& words) = nullptr;
};

const std::vector<DispatchRow>& DispatchTable();

// The row for a name, or nullptr.
const DispatchRow* FindDispatchRow(std::string_view name);

// First words that need a second word to name a command ("group", "volume", ...).
bool IsFamilyWord(std::string_view word);
bool IsDockerOnlyWord(std::string_view word);

}  // namespace vc
