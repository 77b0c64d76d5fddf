#pragma once
// Every command once: what the host lists and help shows (name, description,
// usage), how the dispatcher checks its words, and the family function that
// runs it. Metadata, help, dispatch and the man page and completion
// generators all read this table. Adding a command is one row and its place
// in the help order (command_table.cpp), its function in its family file and
// its texts in the catalogues.
#include <cstddef>
#include <span>
#include <string_view>

#include "containers-plugin/kit/command_env.hpp"
#include "containers-plugin/kit/json_output.hpp"

namespace vc {

enum class WordRule { Any, AtLeast, Exactly };

// Which of the words (after the hyphen rule) the family function is given.
enum class Given {
  AfterFirst,  // "group-inspect web": {"inspect", "web"}
  All,         // "groups -q": {"groups", "-q"}
  Docker,      // "ps -a": {"vc", "ps", "-a"}
};

using FamilyFunction = void (*)(const CommandEnv& env, const Words& words);

struct CommandRow {
  std::string_view name;         // "group-create", "ps", "wait-status"
  const char* description = "";  // English; translated wherever it is shown
  // The general help's short text (English) where it is not the
  // description: a docker command's lacks the note "(docker is required)".
  const char* helpDescription = nullptr;
  const char* usage = "";   // English
  bool fixedUsage = false;  // the usage is shown as written, never translated
  WordRule rule = WordRule::Any;
  std::size_t count = 0;  // of all words after the hyphen rule
  // Refuse "--privileged" in the words from this position on (0: no check);
  // the check comes before the word count.
  std::size_t privilegedFrom = 0;
  bool hidden = false;  // reachable, but neither listed nor in help (devinit)
  Given given = Given::AfterFirst;
  FamilyFunction run = nullptr;  // none: answered before dispatch (help, "*")
  // The members of the records --json writes; none: the command has no
  // --json, and the word stays one of its words.
  const JsonMembers& (*jsonMembers)() = nullptr;
  // Options of ours beyond the usage text ("--json", "--timeout DURATION"):
  // never shown in the usage, which stays as the host and scripts know it;
  // completion and the manual page read them from here.
  const char* addedOptions = nullptr;
};

// In the host's listing order; hidden rows are skipped there.
std::span<const CommandRow> CommandTable();

// The rows of the general help's listing, in its own order: every listed
// command that has a family function (help and "*" are not among them).
std::span<const CommandRow* const> HelpListing();

// The command runs the docker tool with the words as typed: help marks it
// "(Docker)", and the manual lists it with docker's commands.
inline bool HandedToDocker(const CommandRow& row) { return row.given == Given::Docker; }

// The row of a name ("group-create"), or nullptr.
const CommandRow* FindCommand(std::string_view name);

// First words that need a second word to name a command ("group", "volume", ...).
bool IsFamilyWord(std::string_view word);
bool IsDockerOnlyWord(std::string_view word);

}  // namespace vc
