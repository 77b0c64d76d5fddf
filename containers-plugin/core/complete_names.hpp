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

#include "containers-plugin/core/name_cache.hpp"
#include "containers-plugin/kit/command_env.hpp"
#include "containers-plugin/kit/service.hpp"
#include "containers-plugin/kit/switches.hpp"

namespace kestrix::plugin {
class PluginContext;
}

namespace vc {

inline constexpr std::string_view kCompleteWord = "__complete";

enum class NameKind { None, Group, Volume, FileSystem, IPAddress };

// What the last of the words (the one being typed) wants, given the words
// before it: "group-inspect we", "group inspect we", "group-create --volume
// da", "group-create -v=da". prefix: what each candidate begins with before
// the name ("-v="); typed: the part of the name typed so far.
struct Wanted {
  NameKind kind = NameKind::None;
  std::string prefix;
  std::string typed;
};
Wanted WantedWord(const Words& words);
NameKind WantedName(const Words& words);

// Command words (as the host lists them) that take a name of some kind, for
// the completion scripts: only these start the plugin.
std::vector<std::string> NameTakingCommands();

// "groups", "volumes", "filesystems", "ips": the cache file's suffix.
std::string_view KindWord(NameKind kind);

// What tells the names of one service and space from another's.
std::string NameCacheKey(const CommandEnv& env);

// The kinds whose names a command creates or removes ("group-create":
// groups; "unprovision": every kind); none for the rest.
std::vector<NameKind> KindsChangedBy(std::string_view command);

// Words that are files where a command takes them: options whose value is a
// file ("--env-file"), and the docker commands whose usage names a path
// ("build", "cp").
struct FileWords {
  std::vector<std::pair<std::string, std::string>> options;  // command, option
  std::vector<std::string> commands;
};
FileWords FileTakingWords();

// The seam of a command that creates or removes names: as soon as the
// service confirms a change (a call other than GET answered 2xx), the names
// kept of those kinds in this space are forgotten, so the next tab asks.
class ForgetNamesOnChange : public Service {
 public:
  ForgetNamesOnChange(Service& inner, const std::string& cacheHome, const std::string& key,
                      const std::vector<NameKind>& kinds);
  KeyPairFacts keyPair(const std::string& certDir) override { return inner_.keyPair(certDir); }
  ServiceAnswer call(const ServiceRequest& request, const BodyPieces& onBody = {}) override;
  std::vector<ServiceAnswer> callSideBySide(const std::vector<ServiceRequest>& requests,
                                            const std::function<void(std::size_t)>& finished = {},
                                            const std::vector<BodyPieces>& bodies = {}) override;

 private:
  static bool changed(const ServiceRequest& request, const ServiceAnswer& answer);
  void forget() const;

  Service& inner_;
  std::vector<NameCache> caches_;
};

struct CompletionSetup {
  Switches switches;
  std::string home;
  std::string cacheHome;  // empty: no cache
};

// Answers the hidden word; words are those after it. Candidates go to out.
void CompleteNames(kestrix::plugin::PluginContext& context, const CompletionSetup& setup, const Words& words,
                   std::ostream& out);

}  // namespace vc
