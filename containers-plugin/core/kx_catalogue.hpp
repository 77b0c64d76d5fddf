#pragma once
#include <string>
#include <vector>

#include "kestrix-cli-sdk/plugin/models.hpp"

namespace vc {

// Built anew on each call, in the language chosen at start.
kestrix::plugin::PluginMetadata BuildMetadata();

// Prints the usage failure for a usage text and ends the process with status 1.
[[noreturn]] void FailedWithUsage(const std::string& usage);

// The names of every command in the catalogue, in metadata order.
std::vector<std::string> CommandNames();

// Labels of the general help listing ("attach(Docker)", "cpi", ...).
std::vector<std::string> HelpListingLabels();
// Every catalogue id the metadata and the help text pass to T.
std::vector<std::string> CatalogueIds();

}  // namespace vc
