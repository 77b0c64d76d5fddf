#pragma once
// Public IP addresses: list, request, release, bind and unbind.
#include <string>
#include <vector>

#include "containers-plugin/kit/command_env.hpp"
#include "containers-plugin/kit/json_output.hpp"

namespace kestrix::terminal {
class Progress;
}

namespace vc::ips {

// One address of the space's list and the container instance it is bound to.
struct IPListStruct {
  struct {
    std::string Containerid;  // "ContainerId"; empty when unbound
  } Bindings;
  std::string Ipaddress;  // "IpAddress"
};

// The list body; anything that is not a list of records gives what could be read.
std::vector<IPListStruct> decodeIPs(const std::string& body);

// The record --json writes for an address, and its members as the manual lists them.
nlohmann::ordered_json ipRecord(const IPListStruct& ip);
const JsonMembers& ipJsonMembers();

// "ips": all words; the others: the words without the family word ("release", IP...).
void IPList(const CommandEnv& env, const Words& words);
void IPRequest(const CommandEnv& env, const Words& words);
void IPRelease(const CommandEnv& env, const Words& words);
// As above, with the line that counts finished releases while they wait.
void IPRelease(const CommandEnv& env, const Words& words, kestrix::terminal::Progress& progress);
void IPBind(const CommandEnv& env, const Words& words);
void IPUnbind(const CommandEnv& env, const Words& words);

}  // namespace vc::ips
