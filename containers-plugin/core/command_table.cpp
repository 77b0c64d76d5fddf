/*
 * Holds the plug-in's commands as one table and answers questions about single words. A row joins
 * a command's name and help texts to its word rule and to the function that runs it. Word counts
 * include the plug-in's own word and the command: volume-fs-create asks for exactly 5, and with
 * Given::AfterFirst its function sees 4, which is the least VolumeFsCreate accepts. Rows for
 * docker commands share passthrough::VcDocker. The lookups below read the table and two short word
 * lists, and change nothing.
 */
#include "containers-plugin/core/command_table.hpp"

#include <algorithm>
#include <array>

#include "containers-plugin/commands/account/account_plugin.hpp"
#include "containers-plugin/commands/docker/docker_plugin.hpp"
#include "containers-plugin/commands/groups/group_plugin.hpp"
#include "containers-plugin/commands/init/init_plugin.hpp"
#include "containers-plugin/commands/ips/ip_plugin.hpp"
#include "containers-plugin/commands/volumes/volume_plugin.hpp"
#include "containers-plugin/core/complete_names.hpp"

namespace vc {

namespace {

using R = WordRule;

// Columns: name, description, usage, fixed usage, word rule, word count,
// "--privileged" refused from, hidden, words given, family function, the
// members of the records --json writes (commands that have --json), and our
// options beyond the usage text.
// The host lists the commands in this order.
const std::vector<CommandRow> kTable = {
    {"attach", "Attach to a running container (docker is required)", "kestrix vc attach [OPTIONS] CONTAINER", false,
     R::Any, 0, 0, false, Given::Docker, passthrough::VcDocker},
    {"build", "Build an image from a Dockerfile (docker is required)",
     "kestrix vc build [--tag|-t TAG_NAME] [--no-cache] [--pull] [--quiet] DOCKER_FILE_PATH", false, R::AtLeast, 2, 0,
     false, Given::Docker, passthrough::VcDocker},
    {"cp", "Copy files/folders between a container and the local filesystem (docker is required)",
     "kestrix vc cp [OPTIONS] CONTAINER:SRC_PATH DEST_PATH|-\n   kestrix vc cp [OPTIONS] SRC_PATH|- "
     "CONTAINER:DEST_PATH",
     false, R::Any, 0, 0, false, Given::Docker, passthrough::VcDocker},
    {"cpi", "Copy image", "kestrix vc cpi SOURCE_IMAGE DESTINATION_IMAGE", false, R::Exactly, 3, 0, false, Given::All,
     passthrough::CopyImage},
    {"create", "Create a new container (docker is required)",
     "kestrix vc create [OPTIONS] IMAGE [COMMAND] [ARGUMENTS...]", false, R::Any, 0, 0, false, Given::Docker,
     passthrough::VcDocker},
    {"exec", "Run a command in a running container (docker is required)",
     "kestrix vc exec [OPTIONS] CONTAINER COMMAND [ARGUMENTS...]", false, R::Any, 0, 0, false, Given::Docker,
     passthrough::VcDocker},
    {"groups", "List all container groups", "kestrix vc groups [-q]", true, R::Any, 0, 0, false, Given::All,
     groups::GroupList, groupJsonMembers, "--json"},
    {"group-inspect", "View the info of specified container group", "kestrix vc group-inspect GROUP_NAME", false,
     R::Exactly, 3, 0, false, Given::AfterFirst, groups::GroupInspect},
    {"group-instances", "List instances of specified container group", "kestrix vc group-instances GROUP_NAME", false,
     R::AtLeast, 3, 0, false, Given::AfterFirst, groups::GroupInstances, instanceJsonMembers, "--json"},
    {"group-create", "Create a new container group",
     "kestrix vc group-create --name GROUP_NAME [--memory,-m MEMORY_SIZE] [-n,--hostname HOSTNAME] [-d,--domain "
     "DOMAIN] [--env,-e ENV_KEY=ENV_VAL] [--env-file ENVIRONMENT_VARIABLE_FILE] [--publish,-p PORT] [-P false|true] "
     "[--volume,-v VOLUME_NAME] [--min MIN_INSTANCE_COUNT] [--max MAX_INSTANCE_COUNT] [--desired "
     "DESIRED_INSTANCE_COUNT] [--anti false|true] [--bind SERVICE_INSTANCE_NAME] IMAGE_NAME [COMMAND [COMMAND ...]]",
     false, R::AtLeast, 4, 2, false, Given::AfterFirst, groups::GroupCreate},
    {"group-update", "Update an existing container group",
     "kestrix vc group-update [--min MIN_INSTANCE_COUNT] [--max MAX_INSTANCE_COUNT] [--desired DESIRED_INSTANCE_COUNT] "
     "[-e ENV_KEY=ENV_VAL] GROUP_NAME",
     false, R::AtLeast, 4, 0, false, Given::AfterFirst, groups::GroupUpdate},
    {"group-remove", "Remove a container group", "kestrix vc group-remove GROUP_NAME [GROUP_NAME2 [...]] [--force, -f]",
     false, R::AtLeast, 3, 0, false, Given::AfterFirst, groups::GroupRemove},
    {"images", "List images (docker is required)", "kestrix vc images [COMMAND OPTIONS] [ARGUMENTS...]", false, R::Any,
     0, 0, false, Given::Docker, passthrough::VcDocker},
    {"inspect", "Return low-level information on a container or image (docker is required)",
     "kestrix vc inspect [OPTIONS] CONTAINER|IMAGE [CONTAINER|IMAGE...]", false, R::Any, 0, 0, false, Given::Docker,
     passthrough::VcDocker},
    {"info", "Display information about Vorlan Containers", "kestrix vc info", true, R::Any, 0, 0, false, Given::All,
     account::GetInfo, account::infoJsonMembers, "--json"},
    {"init", "Initialize Vorlan Containers CLI", "kestrix vc init", true, R::Any, 0, 0, false, Given::All,
     setup::ShellInit},
    // Developer installations only: reachable, never listed.
    {"devinit", "", "", true, R::Any, 0, 0, true, Given::All, setup::DevInit},
    // The completion scripts' way to the service's names; answered before dispatch.
    {kCompleteWord, "", "", true, R::Any, 0, 0, true, Given::All, nullptr},
    {"ips", "List all IP addresses", "kestrix vc ips [-q]", true, R::Any, 0, 0, false, Given::All, ips::IPList,
     ips::ipJsonMembers, "--json"},
    {"ip-request", "Request an IP address", "kestrix vc ip-request [-q]", true, R::Any, 0, 0, false, Given::AfterFirst,
     ips::IPRequest},
    {"ip-release", "Release an IP address", "kestrix vc ip-release IP_ADDRESS [IP_ADDRESS2 [...]]", false, R::AtLeast,
     3, 0, false, Given::AfterFirst, ips::IPRelease},
    {"ip-bind", "Bind an IP address to a container instance", "kestrix vc ip-bind IP_ADDRESS CONTAINER_INSTANCE_ID",
     false, R::Exactly, 4, 0, false, Given::AfterFirst, ips::IPBind},
    {"ip-unbind", "Unbind an IP address from a container instance",
     "kestrix vc ip-unbind IP_ADDRESS CONTAINER_INSTANCE_ID", false, R::Exactly, 4, 0, false, Given::AfterFirst,
     ips::IPUnbind},
    {"kill", "Kill a running container (docker is required)", "kestrix vc kill [OPTIONS] CONTAINER [CONTAINER...]",
     false, R::Any, 0, 0, false, Given::Docker, passthrough::VcDocker},
    {"logs", "Fetch the logs of a container (docker is required)", "kestrix vc logs [OPTIONS] CONTAINER", false, R::Any,
     0, 0, false, Given::Docker, passthrough::VcDocker},
    {"namespace-get", "Get current container namespace", "kestrix vc namespace-get", true, R::Any, 0, 0, false,
     Given::AfterFirst, account::GetNamespace},
    {"namespace-set", "Set container namespace", "kestrix vc namespace-set NAMESPACE", false, R::Exactly, 3, 0, false,
     Given::AfterFirst, account::SetNamespace},
    {"pause", "Pause all processes within a container (docker is required)",
     "kestrix vc pause [COMMAND OPTIONS] [ARGUMENTS...]", false, R::Any, 0, 0, false, Given::Docker,
     passthrough::VcDocker},
    {"port", "List port mappings or a specific mapping for the contaner (docker is required)",
     "kestrix vc port [OPTIONS] CONTAINER [PRIVATE_PORT[/PROTOCAL]]", false, R::Any, 0, 0, false, Given::Docker,
     passthrough::VcDocker},
    {"ps", "List containers (docker is required)", "kestrix vc ps [COMMAND OPTIONS] [ARGUMENTS...]", false, R::Any, 0,
     0, false, Given::Docker, passthrough::VcDocker},
    {"restart", "Restart a running container (docker is required)",
     "kestrix vc restart [COMMAND OPTIONS] [ARGUMENTS...]", false, R::Any, 0, 0, false, Given::Docker,
     passthrough::VcDocker},
    {"rename", "Rename a container (docker is required)", "kestrix vc rename OLD_NAME NEW_NAME", false, R::Any, 0, 0,
     false, Given::Docker, passthrough::VcDocker},
    {"route-map", "Map a route to container group",
     "kestrix vc route-map [--hostname,-n HOST_NAME] [--domain,-d DOMAIN] GROUP_NAME", false, R::AtLeast, 3, 0, false,
     Given::AfterFirst, groups::RouteMap},
    {"route-unmap", "Unmap a route from container group",
     "kestrix vc route-unmap [--hostname,-n HOST_NAME] [--domain,-d DOMAIN] GROUP_NAME", false, R::AtLeast, 3, 0, false,
     Given::AfterFirst, groups::RouteUnmap},
    {"reprovision", "Delete a space from the Vorlan Containers service and recreate it",
     "kestrix vc reprovision [TARGET_CLOUD_ID] [--force, -f]", false, R::Any, 0, 0, false, Given::All,
     account::ReprovisionSpace},
    {"unprovision", "Delete a space from the Vorlan Containers service", "kestrix vc unprovision [--force, -f]", false,
     R::Any, 0, 0, false, Given::All, account::UnprovisionSpace},
    {"rm", "Remove one or more containers (docker is required)", "kestrix vc rm CONTAINER_INSTANCE_IDs...", false,
     R::Any, 0, 0, false, Given::Docker, passthrough::VcDocker},
    {"rmi", "Remove one or more images (docker is required)", "kestrix vc rmi IMAGE_NAMES...", false, R::Any, 0, 0,
     false, Given::Docker, passthrough::VcDocker},
    {"run", "Run a command in a new container (docker is required)", "kestrix vc run [COMMAND OPTIONS] [ARGUMENTS...]",
     false, R::Any, 0, 1, false, Given::Docker, passthrough::VcDocker},
    {"start", "Start a stopped container (docker is required)", "kestrix vc start [COMMAND OPTIONS] [ARGUMENTS...]",
     false, R::Any, 0, 0, false, Given::Docker, passthrough::VcDocker},
    {"service-bind", "Add a service to a running container group", "kestrix vc service-bind GROUP_NAME SERVICE_NAME",
     false, R::Exactly, 4, 0, false, Given::All, groups::ServiceBindAction},
    {"service-unbind", "Remove a service from a running container group",
     "kestrix vc service-unbind GROUP_NAME SERVICE_NAME", false, R::Exactly, 4, 0, false, Given::All,
     groups::ServiceBindAction},
    {"stats", "Display a live stream of container(s) resource usage statistics (docker is required)",
     "kestrix vc stats [OPTIONS] CONTAINER [CONTAINER...]", false, R::Any, 0, 0, false, Given::Docker,
     passthrough::VcDocker},
    {"stop", "Stop a running container (docker is required)", "kestrix vc stop [COMMAND OPTIONS] [ARGUMENTS...]", false,
     R::Any, 0, 0, false, Given::Docker, passthrough::VcDocker},
    {"top", "Display the running processes of a container (docker is required)",
     "kestrix vc top [OPTIONS] CONTAINER [ps OPTIONS]", false, R::Any, 0, 0, false, Given::Docker,
     passthrough::VcDocker},
    {"unpause", "Unpause a paused container (docker is required)",
     "kestrix vc unpause [COMMAND OPTIONS] [ARGUMENTS...]", false, R::Any, 0, 0, false, Given::Docker,
     passthrough::VcDocker},
    {"version", "Show the Docker version information (docker is required)", "kestrix vc version", true, R::Any, 0, 0,
     false, Given::Docker, passthrough::VcDocker},
    {"volumes", "List all volumes", "kestrix vc volumes [-table]", true, R::Any, 0, 0, false, Given::All,
     volumes::VolumeList, volumes::volumeJsonMembers, "--json"},
    {"volume-inspect", "View the info of specified volume", "kestrix vc volume-inspect VOLUME_NAME [spaceId]", false,
     R::Exactly, 3, 0, false, Given::AfterFirst, volumes::VolumeInspect},
    {"volume-create", "Create a new volume", "kestrix vc volume-create VOLUME_NAME [FILESYSTEM_NAME]", false,
     R::AtLeast, 3, 0, false, Given::AfterFirst, volumes::VolumeCreate},
    {"volume-remove", "Remove a volume", "kestrix vc volume-remove VOLUME_NAME", false, R::Exactly, 3, 0, false,
     Given::AfterFirst, volumes::VolumeRemove},
    {"volume-fs", "List filesystems", "kestrix vc volume-fs", true, R::Any, 0, 0, false, Given::AfterFirst,
     volumes::VolumeFsList, volumes::fileSystemJsonMembers, "--json"},
    {"volume-fs-create", "Create a new filesystem",
     "kestrix vc volume-fs-create FILESYSTEM_NAME FILESYSTEM_SIZE FILESYSTEM_IO_PER_SECOND\n\nPOSITIONAL "
     "ARGUMENTS:\n\n   FILESYSTEM_NAME: filesystem name\n   FILESYSTEM_SIZE: filesystem size in GB (Use 'kestrix vc "
     "volume fs-flavor-list' to listdown all valid sizes)\n   FILESYSTEM_IO_PER_SECOND: filesystem I/O per second per "
     "GB (permissible values are 0.25, 2 and 4)",
     false, R::Exactly, 5, 0, false, Given::AfterFirst, volumes::VolumeFsCreate},
    {"volume-fs-remove", "Remove a filesystem", "kestrix vc volume-fs-remove FILESYSTEM_NAME", false, R::Exactly, 3, 0,
     false, Given::AfterFirst, volumes::VolumeFsRemove},
    {"volume-fs-inspect", "Inspect a filesystem", "kestrix vc volume-fs-inspect FILESYSTEM_NAME", false, R::Exactly, 3,
     0, false, Given::AfterFirst, volumes::VolumeFsInspect},
    {"volume-fs-flavors", "List filesystem flavors", "kestrix vc volume-fs-flavors", true, R::Any, 0, 0, false,
     Given::AfterFirst, volumes::VolumeFsFlavorList, volumes::flavorJsonMembers, "--json"},
    {"volume-space-add", "Add a space to a volume",
     "kestrix vc volume-space-add VOLUME_NAME SPACE_NAME [SPACE2_NAME [...]]", true, R::Exactly, 4, 0, false,
     Given::AfterFirst, volumes::VolumeAddSpace},
    {"volume-space-remove", "Remove a space from a volume",
     "kestrix vc volume-space-remove VOLUME_NAME SPACE_NAME [SPACE2_NAME [...]]", true, R::Exactly, 4, 0, false,
     Given::AfterFirst, volumes::VolumeRemoveSpace},
    {"wait", "Block until a container stops, then print its exit code (docker is required)",
     "kestrix vc wait [OPTIONS] CONTAINER [CONTAINER...]", false, R::Any, 0, 0, false, Given::Docker,
     passthrough::VcDocker},
    {"wait-status", "Wait for a single container or container group to reach a non-transient state",
     "kestrix vc wait-status [NAME]", false, R::AtLeast, 3, 0, false, Given::All, account::WaitStatus, nullptr,
     "--timeout SECONDS"},
    {"help", "Show help of Vorlan Containers plug-in", "kestrix vc help COMMAND", false, R::Any, 0, 0, false,
     Given::AfterFirst, nullptr},
    {"*", "", "", true, R::Any, 0, 0, false, Given::AfterFirst, nullptr},
};

// First halves of the dashed command names: "group" belongs to group-create, "ip" to ip-bind. None
// of the six is itself a command written out in the table; the plurals "groups", "volumes" and
// "ips" are, and they are not listed here. The array size must match the number of words. If it
// were larger, the spare places would be empty views and IsFamilyWord("") would turn true; if it
// were smaller, the code would not compile.
constexpr std::array<std::string_view, 6> kFamilies = {"group", "volume", "ip", "namespace", "route", "service"};

// Docker commands that have no row of their own in the table. Those that do have one, such as
// "ps", "run" or "logs", are left out here because FindCommand already finds them. When a word
// from this list is given a row, take it out here, so that the two lookups do not both claim it.
// As above, the size of 17 has to be kept equal to the number of words, or an empty word would
// start to match.
constexpr std::array<std::string_view, 17> kDockerOnly = {"daemon", "commit", "diff",  "events", "export",  "history",
                                                          "import", "load",   "login", "logout", "network", "pull",
                                                          "push",   "search", "save",  "tag",    "update"};

}  // namespace

// Hands out the table itself, not a copy, in the order the rows are written, and that includes
// hidden rows such as "devinit". Callers that show commands to the user have to look at the row's
// hidden mark themselves. The vector is filled while the program starts, before main, so a static
// initialiser in another source file must not count on it being ready.
const std::vector<CommandRow>& CommandTable() { return kTable; }

// Finds the row whose name is exactly the given word, or gives nullptr. The pointer leads into the
// constant table, so it stays good while the program runs and must not be deleted. A row that is
// found may still have no function to call: "help", "*" and the completion word carry nullptr
// there, so test the row's function as well as the pointer. Hidden rows are found like the others.
const CommandRow* FindCommand(std::string_view name) {
  // The loop variable has to be a reference: with a copy, the address returned below would point
  // at an object that is gone once the function ends. The search runs from the top and stops at
  // the first match, so a second row with the same name would never be reached.
  for (const auto& row : kTable) {
    // The whole name is compared, with upper and lower case kept apart. "volume-fs" therefore
    // finds its own row and not "volume-fs-create", and "volume" finds nothing.
    if (row.name == name) return &row;
  }
  // The "*" row is not a fallback here: an unknown word gives nullptr, and "*" is found just when
  // the word is literally "*". Family words and docker-only words end up here too, so a null
  // result alone does not mean that the word is a mistake; the two functions below tell these
  // cases apart.
  return nullptr;
}

// True for the bare first half of a dashed name, such as "volume", and false for the full name
// "volume-create" and for the plural "volumes". A true answer says nothing about the word that
// follows: whether "volume" and "create" together make a command still has to be looked up in the
// table.
bool IsFamilyWord(std::string_view word) {
  // A plain scan is enough for six words, and it puts no demand on their order. The empty word is
  // not in the list, so it gives false.
  return std::find(kFamilies.begin(), kFamilies.end(), word) != kFamilies.end();
}

// The answer is about words without a row, not about every command that docker runs: "pull" gives
// true, while "ps" gives false although its row also leads to passthrough::VcDocker. To learn
// whether a word from the table goes to docker, look at its row instead.
bool IsDockerOnlyWord(std::string_view word) {
  // The list is not in alphabetical order ("search" stands before "save"), so this must stay a
  // linear search; a binary search could miss words that are there.
  return std::find(kDockerOnly.begin(), kDockerOnly.end(), word) != kDockerOnly.end();
}

}  // namespace vc
