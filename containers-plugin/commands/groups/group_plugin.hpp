#pragma once
// Container groups: records, the time forms of the group tables, and the
// handlers of the group, route and service commands.
#include <cstdint>
#include <string>
#include <vector>

#include "containers-plugin/kit/command_env.hpp"
#include "containers-plugin/kit/service_call.hpp"
#include "containers-plugin/kit/json_output.hpp"
#include "containers-plugin/kit/time_text.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/progress.hpp"
#include "kestrix-cli-sdk/common/error/error.hpp"

namespace vc {

struct GroupInfo {
  std::string CreationTime;         // "Creation_time"
  std::string ID;                   // "Id"
  std::string Name;                 // "Name"
  std::int64_t Port = 0;            // "Port"
  std::vector<std::string> Routes;  // "Routes"
  std::string Status;               // "Status"
  std::string UpdatedTime;          // "Updated_time"
};

struct InstanceGroup {
  std::string ID;    // "Id"
  std::string Name;  // "Name"
};

struct InstanceNetwork {
  std::string Ipaddress;        // "IpAddress"
  std::string Publicipaddress;  // "PublicIpAddress"
};

struct InstanceInfo {
  std::string Command;              // "Command"
  std::string Containerstate;       // "ContainerState"
  std::int64_t Created = 0;         // "Created", seconds since 1970 UTC
  InstanceGroup Group;              // "Group"
  std::string ID;                   // "Id"
  std::string Image;                // "Image"
  std::string Imageid;              // "ImageId"
  std::int64_t Memory = 0;          // "Memory"
  std::string Name;                 // "Name"
  std::vector<std::string> Names;   // "Names"
  InstanceNetwork Networksettings;  // "NetworkSettings"
  std::vector<std::int64_t> Ports;  // "Ports"
  std::int64_t Sizerootfs = 0;      // "SizeRootFs"
  std::int64_t Sizerw = 0;          // "SizeRw"
  std::string Status;               // "Status"
  std::int64_t Vcpu = 0;            // "VCPU"
  std::int64_t Updated = 0;         // "Started", seconds since 1970 UTC
};

// A body that does not decode gives an empty (or partly filled) list, never an error.
std::vector<GroupInfo> decodeGroups(const std::string& body);
std::vector<InstanceInfo> decodeInstances(const std::string& body);

// The records --json writes, and their members as the manual lists them.
nlohmann::ordered_json groupRecord(const GroupInfo& g);
nlohmann::ordered_json instanceRecord(const InstanceInfo& i);
const JsonMembers& groupJsonMembers();
const JsonMembers& instanceJsonMembers();

// The instance counts a group keeps.
struct Instance {
  std::string Desired;  // "Desired", left out when empty
  std::string Max;      // "Max", left out when empty
  std::string Min;      // "Min", left out when empty
};

// What the service answers to a creation.
struct CreateInfo {
  std::string ID;                     // "Id"
  std::vector<std::string> Warnings;  // "Warnings", each shown as text
};
CreateInfo decodeCreateInfo(const std::string& body);

// An instance count as typed: empty stays empty; otherwise quotes around it
// are dropped and the rest must be a whole number, printed plainly ("'07'" -> "7").
kestrix::Result<std::string> trimQuote(const std::string& value);

// One of the images every space may start without a namespace.
bool isPublicImage(const std::string& image);
// The image as sent: a namespaced or public image gets the registry in front
// unless it names the registry already; any other bare name stays as typed.
std::string processImage(const std::string& image, const std::string& registry);

namespace groups {

// Words as the dispatcher hands them: for "groups" all words ("groups", "-q"),
// for the others the words without the family word ("inspect", "web").
void GroupList(const CommandEnv& env, const Words& words);
void GroupInspect(const CommandEnv& env, const Words& words);
void GroupInstances(const CommandEnv& env, const Words& words);
void GroupCreate(const CommandEnv& env, const Words& words);
void GroupUpdate(const CommandEnv& env, const Words& words);
void GroupRemove(const CommandEnv& env, const Words& words);
// As GroupRemove, keeping "n of N done" on the given line while the removals wait.
void GroupRemove(const CommandEnv& env, const Words& words, kestrix::terminal::Progress& progress);
// The DELETE of one group, to send beside the others.
ServiceCall groupRemove(const std::string& name, bool force);
// words: all words ("service", "bind"|"unbind", GROUP, SERVICE); the second
// names the action, unless it is given apart.
void ServiceBindAction(const CommandEnv& env, const Words& words);
void ServiceBindAction(const CommandEnv& env, const std::string& action, const Words& words);
void RouteMap(const CommandEnv& env, const Words& words);
void RouteUnmap(const CommandEnv& env, const Words& words);

}  // namespace groups

}  // namespace vc
