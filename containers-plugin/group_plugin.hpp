#pragma once
// Container groups: records, the time forms of the group tables, and the
// handlers of the group, route and service commands.
#include <cstdint>
#include <string>
#include <vector>

#include "containers-plugin/command_env.hpp"
#include "kestrix-cli-sdk/common/error/error.hpp"

namespace vc {

struct GroupInfo {
  std::string CreationTime;  // "Creation_time"
  std::string ID;            // "Id"
  std::string Name;          // "Name"
  std::int64_t Port = 0;     // "Port"
  std::vector<std::string> Routes;  // "Routes"
  std::string Status;        // "Status"
  std::string UpdatedTime;   // "Updated_time"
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
  std::string Command;         // "Command"
  std::string Containerstate;  // "ContainerState"
  std::int64_t Created = 0;    // "Created", seconds since 1970 UTC
  InstanceGroup Group;         // "Group"
  std::string ID;              // "Id"
  std::string Image;           // "Image"
  std::string Imageid;         // "ImageId"
  std::int64_t Memory = 0;     // "Memory"
  std::string Name;            // "Name"
  std::vector<std::string> Names;  // "Names"
  InstanceNetwork Networksettings;  // "NetworkSettings"
  std::vector<std::int64_t> Ports;  // "Ports"
  std::int64_t Sizerootfs = 0;  // "SizeRootFs"
  std::int64_t Sizerw = 0;      // "SizeRw"
  std::string Status;           // "Status"
  std::int64_t Vcpu = 0;        // "VCPU"
  std::int64_t Updated = 0;     // "Started", seconds since 1970 UTC
};

// A body that does not decode gives an empty (or partly filled) list, never an error.
std::vector<GroupInfo> decodeGroups(const std::string& body);
std::vector<InstanceInfo> decodeInstances(const std::string& body);

// "2016-10-25T14:03:12Z" -> seconds since 1970 UTC; anything it cannot read
// is the error "Parse Error" and the caller shows the text as received.
kestrix::Result<std::int64_t> translateTime(const std::string& text);

// Local time as "2016-10-25 16:03:12 +0200 CEST".
std::string displayTime(std::int64_t secondsSinceEpoch);

namespace groups {

// Words as the dispatcher hands them: for "groups" all words ("groups", "-q"),
// for the others the words without the family word ("inspect", "web").
void List(const CommandEnv& env, const Words& words);
void Inspect(const CommandEnv& env, const Words& words);
void Instances(const CommandEnv& env, const Words& words);
void Create(const CommandEnv& env, const Words& words);
void Update(const CommandEnv& env, const Words& words);
void Remove(const CommandEnv& env, const Words& words);
// action is "bind" or "unbind"; words are all words ("service", "bind", GROUP, SERVICE).
void ServiceBindAction(const CommandEnv& env, const std::string& action, const Words& words);
void RouteMap(const CommandEnv& env, const Words& words);
void RouteUnmap(const CommandEnv& env, const Words& words);

}  // namespace groups

}  // namespace vc
