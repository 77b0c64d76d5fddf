#pragma once
// Manual page and shell completions, written from the command catalogue so
// that they list exactly the commands and options the plugin has.
#include <map>
#include <string>
#include <vector>

#include "kestrix-cli-sdk/plugin/models.hpp"

namespace vc::docs {

// Option names in the order a usage text first mentions them ("--name",
// "-m", ...). Only words that start an option in the text count.
std::vector<std::string> OptionNames(const std::string& usage);

struct Family {
  std::string title;
  std::string intro;  // may be empty
  std::vector<const kestrix::plugin::Command*> commands;
};

// The commands grouped for the manual, in catalogue order inside a family.
// `docker` names the commands that run the docker tool (the help listing
// marks them); the catch-all entry "*" is left out.
std::vector<Family> Families(const kestrix::plugin::PluginMetadata& metadata, const std::vector<std::string>& docker);

// Text as roff shows it literally: backslashes, hyphens and a leading
// control character escaped.
std::string Roff(const std::string& text);

// A member of the records a command's --json writes ("limits.containers"
// for a member of a nested object), and what it holds.
struct JsonField {
  std::string name;
  std::string meaning;
};

// By command name, the options of ours beyond its usage text ("--json",
// "--timeout DURATION"): completed and documented, never in the usage.
using AddedOptions = std::map<std::string, std::string>;

struct ManInfo {
  std::string version;  // "1.0.0"
  std::string date;     // "2026-12-15"
  std::vector<std::string> dockerCommands;
  // By command name: the commands that have --json.
  std::map<std::string, std::vector<JsonField>> jsonMembers;
  AddedOptions addedOptions;
};

// Where a word is a file, and only there, the completions offer files.
struct FileWords {
  std::map<std::string, std::vector<std::string>> options;  // by command: options whose value is a file
  std::vector<std::string> commands;                        // whose words after the options may be paths
};

std::string ManPage(const kestrix::plugin::PluginMetadata& metadata, const ManInfo& info);
// nameCommands: the commands whose words the plugin completes with names
// from the service (its hidden word "__complete"); none, and there is no
// name completion. Anywhere else that is not a file, nothing is offered.
std::string BashCompletion(const kestrix::plugin::PluginMetadata& metadata,
                           const std::vector<std::string>& nameCommands = {}, const AddedOptions& added = {},
                           const FileWords& files = {});
std::string ZshCompletion(const kestrix::plugin::PluginMetadata& metadata,
                          const std::vector<std::string>& nameCommands = {}, const AddedOptions& added = {},
                          const FileWords& files = {});
std::string FishCompletion(const kestrix::plugin::PluginMetadata& metadata,
                           const std::vector<std::string>& nameCommands = {}, const AddedOptions& added = {},
                           const FileWords& files = {});

}  // namespace vc::docs
