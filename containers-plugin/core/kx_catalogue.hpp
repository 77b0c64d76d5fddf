#pragma once
// The plugin's vocabulary as the host and the user see it, from the command
// table: metadata, the general help text and the usage lookups.
#include <string>
#include <vector>

#include "kestrix-cli-sdk/plugin/models.hpp"

namespace vc {

// Built anew on each call, in the language chosen at start.
kestrix::plugin::PluginMetadata BuildMetadata();

// The general help text, built once at start after the catalogue is chosen.
extern std::string helpContent;
void BuildHelpContent();

// The usage and description of a listed command by its exact name
// ("group-create"); empty when there is none.
std::string getUsageForCommand(const std::string& command);
std::string getDescriptionForCommand(const std::string& command);

// The names of every listed command, in metadata order.
std::vector<std::string> CommandNames();

// The names of the listed commands handed to the docker tool, in metadata
// order ("attach", "build", ...).
std::vector<std::string> DockerCommandNames();
// Every catalogue id the metadata and the help text pass to T.
std::vector<std::string> CatalogueIds();

}  // namespace vc
