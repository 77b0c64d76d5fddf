#pragma once
// Volumes and the file systems they live on.
#include <cstdint>
#include <string>
#include <vector>

#include "containers-plugin/kit/command_env.hpp"

namespace vc::volumes {

// One volume of the list.
struct VolumeInfo {
  std::string Hostpath;          // "hostPath"
  std::string Spaceguid;         // "spaceGuid": the owning space
  std::string Volname;           // "volName"
  std::string Fsid;              // "fsId"
  std::vector<std::string> Vis;  // "otherSpaceVisibility"
};

// One file system of the list.
struct FileSystemInfo {
  std::int64_t Capacity = 0;  // "capacity", GB
  std::string CreatedDate;    // "created_date", as the service writes it
  std::string Fsname;         // "fsName"
  std::string Hostpath;       // "hostPath"
  double Iops = 0;            // "iops", per GB
  std::int64_t Orderid = 0;   // "orderId"
  std::string Spaceguid;      // "spaceGuid"
  std::string State;          // "state"
  std::string UpdatedDate;    // "updated_date"
};

// List bodies; anything that is not a list of records gives what could be read.
std::vector<VolumeInfo> decodeVolumes(const std::string& body);
std::vector<FileSystemInfo> decodeFileSystems(const std::string& body);

// An I/O rate with exactly two decimals, whatever the locale: 0.25, 4.00.
std::string iopsText(double iops);

// The usage failure of a catalogue command ("volume-create"): status 1, nothing sent.
[[noreturn]] void failWithUsageOf(const std::string& command);

// "volumes": all words; the others: the words without the family word ("create", NAME...).
void List(const CommandEnv& env, const Words& words);
void Remove(const CommandEnv& env, const Words& words);
void Create(const CommandEnv& env, const Words& words);
void Inspect(const CommandEnv& env, const Words& words);
void AddSpace(const CommandEnv& env, const Words& words);
void RemoveSpace(const CommandEnv& env, const Words& words);
void FsList(const CommandEnv& env);
void FsCreate(const CommandEnv& env, const Words& words);
void FsRemove(const CommandEnv& env, const Words& words);
void FsInspect(const CommandEnv& env, const Words& words);
void FsFlavorList(const CommandEnv& env, const Words& words);

}  // namespace vc::volumes
