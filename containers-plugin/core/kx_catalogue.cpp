// The plugin's vocabulary as the host and the user see it: metadata, the
// general help text, usage lookups and the usage failure.
#include "containers-plugin/core/kx_catalogue.hpp"

#include <iostream>

#include "containers-plugin/i18n/i18n.hpp"
#include "containers-plugin/core/kx_plugin.hpp"
#include "kestrix-cli-sdk/common/abort/abort.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"

#ifndef VC_DOC_SITE
#define VC_DOC_SITE "https://cloud.kestrix.example/docs/containers"
#endif

namespace vc {

std::string helpContent;

namespace {

using kestrix::terminal::CommandColor;

struct CommandText {
  const char* name;
  const char* description;
  const char* usage;
  bool fixed;  // the usage is shown as written, never through the catalogue
};

// Metadata order; the host lists commands in this order.
constexpr CommandText kCommands[] = {
    {"attach", "Attach to a running container (docker is required)", "kestrix vc attach [OPTIONS] CONTAINER", false},
    {"build", "Build an image from a Dockerfile (docker is required)",
     "kestrix vc build [--tag|-t TAG_NAME] [--no-cache] [--pull] [--quiet] DOCKER_FILE_PATH", false},
    {"cp", "Copy files/folders between a container and the local filesystem (docker is required)",
     "kestrix vc cp [OPTIONS] CONTAINER:SRC_PATH DEST_PATH|-\n   kestrix vc cp [OPTIONS] SRC_PATH|- "
     "CONTAINER:DEST_PATH",
     false},
    {"cpi", "Copy image", "kestrix vc cpi SOURCE_IMAGE DESTINATION_IMAGE", false},
    {"create", "Create a new container (docker is required)",
     "kestrix vc create [OPTIONS] IMAGE [COMMAND] [ARGUMENTS...]", false},
    {"exec", "Run a command in a running container (docker is required)",
     "kestrix vc exec [OPTIONS] CONTAINER COMMAND [ARGUMENTS...]", false},
    {"groups", "List all container groups", "kestrix vc groups [-q]", true},
    {"group-inspect", "View the info of specified container group", "kestrix vc group-inspect GROUP_NAME", false},
    {"group-instances", "List instances of specified container group", "kestrix vc group-instances GROUP_NAME", false},
    {"group-create", "Create a new container group",
     "kestrix vc group-create --name GROUP_NAME [--memory,-m MEMORY_SIZE] [-n,--hostname HOSTNAME] [-d,--domain "
     "DOMAIN] [--env,-e ENV_KEY=ENV_VAL] [--env-file ENVIRONMENT_VARIABLE_FILE] [--publish,-p PORT] [-P false|true] "
     "[--volume,-v VOLUME_NAME] [--min MIN_INSTANCE_COUNT] [--max MAX_INSTANCE_COUNT] [--desired "
     "DESIRED_INSTANCE_COUNT] [--anti false|true] [--bind SERVICE_INSTANCE_NAME] IMAGE_NAME [COMMAND [COMMAND ...]]",
     false},
    {"group-update", "Update an existing container group",
     "kestrix vc group-update [--min MIN_INSTANCE_COUNT] [--max MAX_INSTANCE_COUNT] [--desired DESIRED_INSTANCE_COUNT] "
     "[-e ENV_KEY=ENV_VAL] GROUP_NAME",
     false},
    {"group-remove", "Remove a container group", "kestrix vc group-remove GROUP_NAME [GROUP_NAME2 [...]] [--force, -f]",
     false},
    {"images", "List images (docker is required)", "kestrix vc images [COMMAND OPTIONS] [ARGUMENTS...]", false},
    {"inspect", "Return low-level information on a container or image (docker is required)",
     "kestrix vc inspect [OPTIONS] CONTAINER|IMAGE [CONTAINER|IMAGE...]", false},
    {"info", "Display information about Vorlan Containers", "kestrix vc info", true},
    {"init", "Initialize Vorlan Containers CLI", "kestrix vc init", true},
    {"ips", "List all IP addresses", "kestrix vc ips [-q]", true},
    {"ip-request", "Request an IP address", "kestrix vc ip-request [-q]", true},
    {"ip-release", "Release an IP address", "kestrix vc ip-release IP_ADDRESS [IP_ADDRESS2 [...]]", false},
    {"ip-bind", "Bind an IP address to a container instance", "kestrix vc ip-bind IP_ADDRESS CONTAINER_INSTANCE_ID",
     false},
    {"ip-unbind", "Unbind an IP address from a container instance",
     "kestrix vc ip-unbind IP_ADDRESS CONTAINER_INSTANCE_ID", false},
    {"kill", "Kill a running container (docker is required)", "kestrix vc kill [OPTIONS] CONTAINER [CONTAINER...]",
     false},
    {"logs", "Fetch the logs of a container (docker is required)", "kestrix vc logs [OPTIONS] CONTAINER", false},
    {"namespace-get", "Get current container namespace", "kestrix vc namespace-get", true},
    {"namespace-set", "Set container namespace", "kestrix vc namespace-set NAMESPACE", false},
    {"pause", "Pause all processes within a container (docker is required)",
     "kestrix vc pause [COMMAND OPTIONS] [ARGUMENTS...]", false},
    {"port", "List port mappings or a specific mapping for the contaner (docker is required)",
     "kestrix vc port [OPTIONS] CONTAINER [PRIVATE_PORT[/PROTOCAL]]", false},
    {"ps", "List containers (docker is required)", "kestrix vc ps [COMMAND OPTIONS] [ARGUMENTS...]", false},
    {"restart", "Restart a running container (docker is required)",
     "kestrix vc restart [COMMAND OPTIONS] [ARGUMENTS...]", false},
    {"rename", "Rename a container (docker is required)", "kestrix vc rename OLD_NAME NEW_NAME", false},
    {"route-map", "Map a route to container group",
     "kestrix vc route-map [--hostname,-n HOST_NAME] [--domain,-d DOMAIN] GROUP_NAME", false},
    {"route-unmap", "Unmap a route from container group",
     "kestrix vc route-unmap [--hostname,-n HOST_NAME] [--domain,-d DOMAIN] GROUP_NAME", false},
    {"reprovision", "Delete a space from the Vorlan Containers service and recreate it",
     "kestrix vc reprovision [TARGET_CLOUD_ID] [--force, -f]", false},
    {"unprovision", "Delete a space from the Vorlan Containers service", "kestrix vc unprovision [--force, -f]", false},
    {"rm", "Remove one or more containers (docker is required)", "kestrix vc rm CONTAINER_INSTANCE_IDs...", false},
    {"rmi", "Remove one or more images (docker is required)", "kestrix vc rmi IMAGE_NAMES...", false},
    {"run", "Run a command in a new container (docker is required)", "kestrix vc run [COMMAND OPTIONS] [ARGUMENTS...]",
     false},
    {"start", "Start a stopped container (docker is required)", "kestrix vc start [COMMAND OPTIONS] [ARGUMENTS...]",
     false},
    {"service-bind", "Add a service to a running container group", "kestrix vc service-bind GROUP_NAME SERVICE_NAME",
     false},
    {"service-unbind", "Remove a service from a running container group",
     "kestrix vc service-unbind GROUP_NAME SERVICE_NAME", false},
    {"stats", "Display a live stream of container(s) resource usage statistics (docker is required)",
     "kestrix vc stats [OPTIONS] CONTAINER [CONTAINER...]", false},
    {"stop", "Stop a running container (docker is required)", "kestrix vc stop [COMMAND OPTIONS] [ARGUMENTS...]",
     false},
    {"top", "Display the running processes of a container (docker is required)",
     "kestrix vc top [OPTIONS] CONTAINER [ps OPTIONS]", false},
    {"unpause", "Unpause a paused container (docker is required)",
     "kestrix vc unpause [COMMAND OPTIONS] [ARGUMENTS...]", false},
    {"version", "Show the Docker version information (docker is required)", "kestrix vc version", true},
    {"volumes", "List all volumes", "kestrix vc volumes [-table]", true},
    {"volume-inspect", "View the info of specified volume", "kestrix vc volume-inspect VOLUME_NAME [spaceId]", false},
    {"volume-create", "Create a new volume", "kestrix vc volume-create VOLUME_NAME [FILESYSTEM_NAME]", false},
    {"volume-remove", "Remove a volume", "kestrix vc volume-remove VOLUME_NAME", false},
    {"volume-fs", "List filesystems", "kestrix vc volume-fs", true},
    {"volume-fs-create", "Create a new filesystem",
     "kestrix vc volume-fs-create FILESYSTEM_NAME FILESYSTEM_SIZE FILESYSTEM_IO_PER_SECOND\n\nPOSITIONAL "
     "ARGUMENTS:\n\n   FILESYSTEM_NAME: filesystem name\n   FILESYSTEM_SIZE: filesystem size in GB (Use 'kestrix vc "
     "volume fs-flavor-list' to listdown all valid sizes)\n   FILESYSTEM_IO_PER_SECOND: filesystem I/O per second per "
     "GB (permissible values are 0.25, 2 and 4)",
     false},
    {"volume-fs-remove", "Remove a filesystem", "kestrix vc volume-fs-remove FILESYSTEM_NAME", false},
    {"volume-fs-inspect", "Inspect a filesystem", "kestrix vc volume-fs-inspect FILESYSTEM_NAME", false},
    {"volume-fs-flavors", "List filesystem flavors", "kestrix vc volume-fs-flavors", true},
    {"volume-space-add", "Add a space to a volume",
     "kestrix vc volume-space-add VOLUME_NAME SPACE_NAME [SPACE2_NAME [...]]", true},
    {"volume-space-remove", "Remove a space from a volume",
     "kestrix vc volume-space-remove VOLUME_NAME SPACE_NAME [SPACE2_NAME [...]]", true},
    {"wait", "Block until a container stops, then print its exit code (docker is required)",
     "kestrix vc wait [OPTIONS] CONTAINER [CONTAINER...]", false},
    {"wait-status", "Wait for a single container or container group to reach a non-transient state",
     "kestrix vc wait-status [NAME]", false},
    {"help", "Show help of Vorlan Containers plug-in", "kestrix vc help COMMAND", false},
    {"*", "", "", true},
};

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
  metadata.Commands.reserve(std::size(kCommands));
  for (const auto& c : kCommands) {
    kestrix::plugin::Command command;
    command.Namespace = "vc";
    command.Name = c.name;
    // "fixed" keeps a usage line as written; every description is translated
    // (the host's catch-all "*" has none).
    command.Description = *c.description != '\0' ? T(c.description) : "";
    command.Usage = c.fixed ? c.usage : T(c.usage);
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
  for (const auto& c : kCommands) names.emplace_back(c.name);
  return names;
}

std::vector<std::string> HelpListingLabels() {
  std::vector<std::string> labels;
  for (const auto& entry : kHelpListing) labels.emplace_back(entry.label);
  return labels;
}

std::vector<std::string> CatalogueIds() {
  std::vector<std::string> ids = {"Manage containers on Kestrix"};
  for (const auto& c : kCommands) {
    if (*c.description != '\0') ids.emplace_back(c.description);
    if (!c.fixed) ids.emplace_back(c.usage);
  }
  for (const auto& entry : kHelpListing) ids.emplace_back(entry.description);
  return ids;
}

kestrix::plugin::PluginMetadata MultiCmd::GetMetadata() { return BuildMetadata(); }

std::string MultiCmd::getUsageForCommand(const std::string& command) {
  for (const auto& c : BuildMetadata().Commands)
    if (c.Name == command) return c.Usage;
  return "";
}

std::string MultiCmd::getDescriptionForCommand(const std::string& command) {
  for (const auto& c : BuildMetadata().Commands)
    if (c.Name == command) return c.Description;
  return "";
}

void FailedWithUsage(const std::string& usage) {
  auto& ui = kestrix::terminal::StdUI();
  ui.Say(T("Incorrect Usage."));
  ui.Say(
      T("The command options or arguments were specified incorrectly. Review the following usage information "
        "and try entering the command again.\n"));
  ui.Say(T("USAGE:"));
  ui.Say("   " + usage + "\n");
  kestrix::ExitProcess(1);
}

}  // namespace vc
