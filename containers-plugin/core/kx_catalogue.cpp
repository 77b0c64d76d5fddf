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

std::string helpContent;

namespace {

using kestrix::terminal::CommandColor;

struct HelpEntry {
  const char* label;
  const char* description;
};

// The help text has an order of its own.
constexpr HelpEntry kHelpListing[] = {
    {"attach(Docker)", "Attach to a running container"},
    {"build(Docker)", "Build an image from a Dockerfile"},
    {"cp(Docker)", "Copy files/folders between a container and the local filesystem"},
    {"cpi", "Copy image"},
    {"create(Docker)", "Create a new container"},
    {"exec(Docker)", "Run a command in a running container"},
    {"groups", "List all container groups"},
    {"group-inspect", "View the info of specified container group"},
    {"group-instances", "List instances of specified container group"},
    {"group-create", "Create a new container group"},
    {"group-update", "Update an existing container group"},
    {"group-remove", "Remove a container group"},
    {"images(Docker)", "List images"},
    {"inspect(Docker)", "Return low-level information on a container or image"},
    {"info", "Display information about Vorlan Containers"},
    {"init", "Initialize Vorlan Containers CLI"},
    {"ips", "List all IP addresses"},
    {"ip-request", "Request an IP address"},
    {"ip-release", "Release an IP address"},
    {"ip-bind", "Bind an IP address to a container instance"},
    {"ip-unbind", "Unbind an IP address from a container instance"},
    {"kill(Docker)", "Kill a running container"},
    {"logs(Docker)", "Fetch the logs of a container"},
    {"namespace-get", "Get current container namespace"},
    {"namespace-set", "Set container namespace"},
    {"pause(Docker)", "Pause all processes within a container"},
    {"port(Docker)", "List port mappings or a specific mapping for the container"},
    {"ps(Docker)", "List containers"},
    {"rename(Docker)", "Rename a container"},
    {"reprovision", "Delete a space from the Vorlan Containers service and recreate it"},
    {"restart(Docker)", "Restart a running container"},
    {"rm(Docker)", "Remove one or more containers"},
    {"rmi(Docker)", "Remove one or more images"},
    {"run(Docker)", "Run a command in a new container"},
    {"route-map", "Map a route to container group"},
    {"route-unmap", "Unmap a route from container group"},
    {"start(Docker)", "Start a stopped container"},
    {"stats(Docker)", "Display a live stream of container(s) resource usage statistics"},
    {"service-bind", "Add a service to a running container group"},
    {"service-unbind", "Remove a service from a running container group"},
    {"stop(Docker)", "Stop a running container"},
    {"top(Docker)", "Display the running processes of a container"},
    {"unpause(Docker)", "Unpause a paused container"},
    {"unprovision", "Delete a space from the Vorlan Containers service"},
    {"volumes", "List all volumes"},
    {"volume-inspect", "View the info of specified volume"},
    {"volume-create", "Create a new volume"},
    {"volume-remove", "Remove a volume"},
    {"volume-space-add", "Add a space to a volume"},
    {"volume-space-remove", "Remove a space from a volume"},
    {"volume-fs", "List filesystems"},
    {"volume-fs-create", "Create a new filesystem"},
    {"volume-fs-remove", "Remove a filesystem"},
    {"volume-fs-inspect", "Inspect a filesystem"},
    {"volume-fs-flavors", "List filesystem flavors"},
    {"version(Docker)", "Show the Docker version information"},
    {"wait(Docker)", "Block until a container stops, then print its exit code"},
    {"wait-status", "Wait for a single container or container group to reach a non-transient state"},
};

constexpr std::size_t kLabelWidth = 20;

}  // namespace

kestrix::plugin::PluginMetadata BuildMetadata() {
  kestrix::plugin::PluginMetadata metadata;
  metadata.Name = "Vorlan-Containers";
  metadata.Version = {1, 0, 0};
  metadata.MinCliVersion = {0, 4, 1};
  metadata.Namespaces.push_back({"vc", T("Manage containers on Kestrix")});
  for (const auto& c : CommandTable()) {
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
  for (const auto& entry : kHelpListing) {
    if (first) text += "\n";
    first = false;
    std::string label = entry.label;
    if (label.size() < kLabelWidth) label.append(kLabelWidth - label.size(), ' ');
    text += "\n    " + label + T(entry.description);
  }
  text += "\n    help\n\n";
  text += T("You can run \"{{.Command}}\" for more information on commands that are followed by (Docker).\n",
            {{"Command", CommandColor("docker COMMAND --help")}});
  text += T("Use \"{{.ExportCommand}}\" or \"{{.VerboseCommand}}\" to enable debug mode.\n\n",
            {{"ExportCommand", CommandColor("export KESTRIX_TRACE=true")},
             {"VerboseCommand", CommandColor("kestrix vc COMMAND -v|--verbose [COMMAND OPTIONS] [ARGUMENTS...]")}});
  text += T("For a full list of CLI commands, see the Vorlan Containers documentation at: {{.DocSite}}\n\n",
            {{"DocSite", VC_DOC_SITE}});
  helpContent = std::move(text);
}

std::vector<std::string> CommandNames() {
  std::vector<std::string> names;
  for (const auto& c : CommandTable()) {
    if (!c.hidden) names.emplace_back(c.name);
  }
  return names;
}

std::vector<std::string> HelpListingLabels() {
  std::vector<std::string> labels;
  for (const auto& entry : kHelpListing) labels.emplace_back(entry.label);
  return labels;
}

std::vector<std::string> CatalogueIds() {
  std::vector<std::string> ids = {"Manage containers on Kestrix"};
  for (const auto& c : CommandTable()) {
    if (*c.description != '\0') ids.emplace_back(c.description);
    if (!c.fixedUsage) ids.emplace_back(c.usage);
  }
  for (const auto& entry : kHelpListing) ids.emplace_back(entry.description);
  return ids;
}

std::string getUsageForCommand(const std::string& command) {
  for (const auto& c : BuildMetadata().Commands)
    if (c.Name == command) return c.Usage;
  return "";
}

std::string getDescriptionForCommand(const std::string& command) {
  for (const auto& c : BuildMetadata().Commands)
    if (c.Name == command) return c.Description;
  return "";
}

}  // namespace vc
