// The plugin's vocabulary as the host and the user see it: metadata, the
// general help text, usage lookups and the usage failure.
#include "containers-plugin/core/kx_catalogue.hpp"

#include "containers-plugin/core/command_table.hpp"
#include "containers-plugin/i18n/i18n.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/color.hpp"

#ifndef VC_DOC_SITE
#define VC_DOC_SITE "https://cloud.kestrix.example/docs/containers"
#endif

namespace vc {

// Empty until BuildHelpContent has run, so help printed before that would show no commands.
std::string helpContent;

namespace {

using kestrix::terminal::CommandColor;

// The general help's short text of a row.
const char* shortHelpText(const CommandRow& row) {
  // Only a null pointer falls back to the description; an empty help text is used as it stands.
  return row.helpDescription != nullptr ? row.helpDescription : row.description;
}

// Counted in bytes, with the "(Docker)" mark included: "attach(Docker)" has 14 and gets 6 spaces.
// A label of 20 or more gets none, so a name has to stay shorter to keep a gap before its text.
constexpr std::size_t kLabelWidth = 20;

}  // namespace

kestrix::plugin::PluginMetadata BuildMetadata() {
  kestrix::plugin::PluginMetadata metadata;
  metadata.Name = "Vorlan-Containers";
  metadata.Version = {1, 0, 0};
  metadata.MinCliVersion = {0, 4, 1};
  metadata.Namespaces.push_back({"vc", T("Manage containers on Kestrix")});
  for (const auto& c : CommandTable()) {
    // Skipping the row here also hides it from getUsageForCommand and getDescriptionForCommand,
    // which search this result.
    if (c.hidden) continue;
    kestrix::plugin::Command command;
    command.Namespace = "vc";
    command.Name = std::string(c.name);
    // "fixed" keeps a usage line as written; every description is translated
    // (the host's catch-all "*" has none).
    command.Description = *c.description != '\0' ? T(c.description) : "";
    command.Usage = c.fixedUsage ? c.usage : T(c.usage);
    metadata.Commands.push_back(std::move(command));
  }
  return metadata;
}

void BuildHelpContent() {
  std::string text = "kestrix vc COMMAND [COMMAND OPTIONS] [ARGUMENTS...]\n\n";
  text += T("Vorlan Containers commands:");
  bool first = true;
  for (const CommandRow* row : HelpListing()) {
    // Each row starts with its own newline, so this extra one leaves a blank line under the
    // heading.
    if (first) text += "\n";
    first = false;
    std::string label(row->name);
    if (HandedToDocker(*row)) label += "(Docker)";
    if (label.size() < kLabelWidth) label.append(kLabelWidth - label.size(), ' ');
    text += "\n    " + label + T(shortHelpText(*row));
  }
  text += "\n    help\n\n";
  text += T("You can run \"{{.Command}}\" for more information on commands that are followed by (Docker).\n",
            {{"Command", CommandColor("docker COMMAND --help")}});
  text += T("Use \"{{.ExportCommand}}\" or \"{{.VerboseCommand}}\" to enable debug mode.\n\n",
            {{"ExportCommand", CommandColor("export KESTRIX_TRACE=true")},
             {"VerboseCommand", CommandColor("kestrix vc COMMAND -v|--verbose [COMMAND OPTIONS] [ARGUMENTS...]")}});
  text += T("For a full list of CLI commands, see the Vorlan Containers documentation at: {{.DocSite}}\n\n",
            {{"DocSite", VC_DOC_SITE}});
  // The text is assigned whole at the end, so a second call replaces the old help and does not
  // append to it.
  helpContent = std::move(text);
}

std::vector<std::string> CommandNames() {
  std::vector<std::string> names;
  for (const auto& c : CommandTable()) {
    if (!c.hidden) names.emplace_back(c.name);
  }
  return names;
}

std::vector<std::string> DockerCommandNames() {
  std::vector<std::string> names;
  for (const auto& c : CommandTable()) {
    if (!c.hidden && HandedToDocker(c)) names.emplace_back(c.name);
  }
  return names;
}

std::vector<std::string> CatalogueIds() {
  // This literal has to stay equal to the namespace text in BuildMetadata, or the id listed is not
  // the one looked up.
  std::vector<std::string> ids = {"Manage containers on Kestrix"};
  for (const auto& c : CommandTable()) {
    // An empty description is left out because BuildMetadata does not pass it to T either. Hidden
    // rows are not skipped, and repeated texts are kept.
    if (*c.description != '\0') ids.emplace_back(c.description);
    if (!c.fixedUsage) ids.emplace_back(c.usage);
  }
  for (const CommandRow* row : HelpListing()) {
    if (row->helpDescription != nullptr) ids.emplace_back(row->helpDescription);
  }
  return ids;
}

// The range binds directly to a member of the temporary metadata, which keeps the whole object
// alive during the loop. Dispatch::help takes an empty result to mean that the command is not
// registered.
std::string getUsageForCommand(const std::string& command) {
  for (const auto& c : BuildMetadata().Commands)
    if (c.Name == command) return c.Usage;
  return "";
}

// A listed command may have an empty description, so an empty result does not prove the name
// unknown; Dispatch::help asks for the usage first.
std::string getDescriptionForCommand(const std::string& command) {
  for (const auto& c : BuildMetadata().Commands)
    if (c.Name == command) return c.Description;
  return "";
}

}  // namespace vc
