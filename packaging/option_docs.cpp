/*
 * Holds the hand-written reference text for command options, looked up by command name. Each entry
 * gives the spellings of one option, a placeholder for its value and a sentence or more on what it
 * does. Lists that several commands share stand first as constants, and ManualOptions copies them
 * into one table on its first call, next to the entries written out for a single command. The
 * table is constant after that, and every caller reads the same one.
 */
#include "packaging/option_docs.hpp"

namespace vc::docs {

namespace {

// Shared by reprovision and unprovision. The other commands with -f have entries of their own
// because it means something else there: init ignores it, and group-remove passes the force on to
// the service. Wording changed here shows up under both sharing commands, so it has to stay true
// of both.
const std::vector<OptionDoc> kNoQuestion = {
    {{"-f", "--force"},
     "",
     "Goes ahead without asking for confirmation; the service then removes every group and container of the space."},
};

// Shared by route-map and route-unmap, where the two options name the route itself. group-create
// spells them the same way but describes them separately, since there the route is an optional
// extra to a new group.
const std::vector<OptionDoc> kRoute = {
    {{"-n", "--hostname"}, "HOST_NAME", "The host name of the route, the part before the domain."},
    {{"-d", "--domain"}, "DOMAIN", "The domain of the route. Both a host name and a domain are needed."},
};

// Commands with no other option here take this whole list, while groups, ips and volumes take only
// element 0 and put it after their own options. A second element added here would therefore reach
// the first kind and not the second, and an empty list would break the indexing.
const std::vector<OptionDoc> kJson = {
    {{"--json"}, "", "Prints one JSON document instead of the table; see \"Machine output\"."},
};

}  // namespace

// Returns a reference to a table that lives until the program ends, so callers may keep pointers
// into it. The first call copies the constants above, so it must come after this file's globals
// are initialized; a call made from main or later meets that. Because the map is const, look a
// command up with find or at: operator[] does not compile on it, and a command without an entry
// has to be handled by the caller.
const std::map<std::string, std::vector<OptionDoc>>& ManualOptions() {
  // The map sorts by command name, so the order of the commands written here has no effect on
  // iteration, while the options of a command keep their written order. A command listed twice
  // would silently keep one entry and lose the other, so new options belong in the existing list.
  // The spellings follow no fixed order either: "--tag" stands before "-t", but "-n" before
  // "--hostname", so the first one is not always the long form.
  static const std::map<std::string, std::vector<OptionDoc>> options = {
      {"build",
       {
           {{"--tag", "-t"}, "TAG_NAME", "The name the image gets in the registry, with its tag."},
           {{"--no-cache"}, "", "Builds every step again instead of reusing earlier results."},
           {{"--pull"}, "", "Fetches a newer version of the base image first."},
           {{"--quiet"}, "", "Prints only the image's ID."},
       }},
      {"groups",
       {
           {{"-q"}, "", "Prints only the groups' IDs, one a line, with no header and no count."},
           kJson[0],
       }},
      {"group-instances", kJson},
      {"group-create",
       {
           {{"--name"}, "GROUP_NAME", "The group's name; required."},
           {{"--memory", "-m"},
            "MEMORY_SIZE",
            "The memory of each container in MB, one of 64, 128, 256, 512, 1024, 2048, 4096, 8192 and 16384 "
            "(default 256). Each container gets one CPU for every 64 MB: 256 MB gives 4."},
           {{"-n", "--hostname"}, "HOSTNAME", "The host name of a route to the group; used only with a domain."},
           {{"-d", "--domain"}, "DOMAIN", "The domain of a route to the group; used only with a host name."},
           {{"--env", "-e"},
            "ENV_KEY=ENV_VAL",
            "An environment variable of the containers; may be given more than once. These come after the "
            "variables of the environment files, so they override them."},
           {{"--env-file"},
            "ENVIRONMENT_VARIABLE_FILE",
            "A file of KEY=VALUE lines (blank lines and lines starting with # are skipped); may be given more "
            "than once, read in the order given. A file that cannot be read is reported as a warning and the "
            "files are left out."},
           {{"--publish", "-p"}, "PORT", "The port the group's containers publish, a whole number."},
           {{"-P"},
            "false|true",
            "A switch: -P publishes every port the image exposes. A value is written -P=true or -P=false; a "
            "separate word true is taken as the image."},
           {{"--volume", "-v"},
            "VOLUME_NAME",
            "A volume to mount, written VOLUME_NAME:PATH (the path inside the containers); may be given more than "
            "once. Right after group-create typed as one word, -v is the verbose switch instead: write --volume "
            "there."},
           {{"--min"}, "MIN_INSTANCE_COUNT", "The least number of containers (default 1)."},
           {{"--max"},
            "MAX_INSTANCE_COUNT",
            "The greatest number of containers; the desired count when not given. A desired count above it is "
            "lowered to it."},
           {{"--desired"}, "DESIRED_INSTANCE_COUNT", "The number of containers to run (default 2)."},
           {{"--auto"}, "", "A switch: the service restarts containers that fail (auto-recovery)."},
           {{"--anti"},
            "false|true",
            "A switch: the service places the group's containers on different hosts (anti-affinity), so one "
            "host's failure stops at most one of them. Written --anti or --anti=false; a separate word true is "
            "taken as the image."},
           {{"--bind"},
            "SERVICE_INSTANCE_NAME",
            "The cloud service instance to bind the group to; with API_KEY set, the key and the login token go "
            "along so the service can bind it."},
       }},
      {"group-update",
       {
           {{"--min"}, "MIN_INSTANCE_COUNT", "The new least number of containers."},
           {{"--max"}, "MAX_INSTANCE_COUNT", "The new greatest number of containers."},
           {{"--desired"}, "DESIRED_INSTANCE_COUNT", "The new number of containers to run."},
           {{"-e"},
            "ENV_KEY=ENV_VAL",
            "An environment variable to set; may be given more than once. At least one of these options is "
            "needed."},
       }},
      {"group-remove",
       {
           {{"--force", "-f"},
            "",
            "Asks the service to remove the groups even when their containers do not stop. Only before the first "
            "name: after it, -f is taken as a group's name."},
       }},
      {"init",
       {
           {{"--host"}, "HOST", "Asks this service host instead of the one the API endpoint gives."},
           {{"-f", "--force"}, "", "Accepted and ignored; reprovision hands its own words on to init."},
       }},
      {"ips",
       {
           {{"-q"}, "", "Prints only the addresses, one a line, with no header and no count."},
           kJson[0],
       }},
      {"ip-request",
       {
           {{"-q"}, "", "Prints only the new address, without quotes and without the OK line."},
       }},
      {"route-map", kRoute},
      {"route-unmap", kRoute},
      {"reprovision", kNoQuestion},
      {"unprovision", kNoQuestion},
      {"volumes",
       {
           {{"-table"},
            "",
            "Prints a table (name, space, file system, host path, the spaces that see it) instead of the names. "
            "Also written --table."},
           kJson[0],
       }},
      {"volume-fs", kJson},
      {"volume-fs-flavors", kJson},
      {"info", kJson},
      {"wait-status",
       {
           {{"--timeout"},
            "DURATION",
            "Gives up once this much time has passed, the request in flight included, and ends with status 1. "
            "Whole seconds (90) or with units (90s, 2m, 1h30m), from 1 second to 24 hours. Without it, the wait "
            "lasts until the status settles or Ctrl-C."},
       }},
  };
  return options;
}

}  // namespace vc::docs
