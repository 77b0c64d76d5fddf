#pragma once
// The hidden word the shell completion scripts call for names the service
// keeps: "vorlan-containers __complete group-inspect we" prints the space's
// group names that begin with "we", one a line. It prints nothing else: any
// failure (no endpoint, no login, no answer, a damaged cache) ends with no
// output and status 0, as every line printed would become a candidate.
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "containers-plugin/kit/command_env.hpp"
#include "containers-plugin/kit/switches.hpp"

namespace kestrix::plugin {
class PluginContext;
}

namespace vc {

inline constexpr std::string_view kCompleteWord = "__complete";

enum class NameKind { None, Group, Volume, FileSystem, IPAddress };

// The kind of name wanted for the last of the words (the one being typed),
// given the words before it: "group-inspect we", "group inspect we",
// "group-create --volume da".
NameKind WantedName(const Words& words);

// Command words (as the host lists them) that take a name of some kind, for
// the completion scripts: only these start the plugin.
std::vector<std::string> NameTakingCommands();

// "groups", "volumes", "filesystems", "ips": the cache file's suffix.
std::string_view KindWord(NameKind kind);

struct CompletionSetup {
  Switches switches;
  std::string home;
  std::string cacheHome;  // empty: no cache
};

// Answers the hidden word; words are those after it. Candidates go to out.
void CompleteNames(kestrix::plugin::PluginContext& context, const CompletionSetup& setup, const Words& words,
                   std::ostream& out);

}  // namespace vc
