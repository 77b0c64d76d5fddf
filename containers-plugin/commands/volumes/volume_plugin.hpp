#pragma once
// Volumes and the file systems they live on.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "containers-plugin/kit/command_env.hpp"
#include "containers-plugin/kit/json_output.hpp"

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

// One size of file system on offer, with the I/O rates it may be ordered with.
struct FlavorInfo {
  std::int64_t Size = 0;     // an element of "sizes"
  std::string Unit;          // "unit"
  std::vector<double> Iops;  // "iops", per GB
};
// The flavors body, {"sizes": [...], "iops": [...], "unit": ...}, as one
// record per size. Sizes and rates may come as numbers or as their decimal
// text; an element that is neither is left out, and a body of another
// shape, or with more than kMostFlavors sizes or rates, gives no records.
inline constexpr std::size_t kMostFlavors = 1024;
std::vector<FlavorInfo> decodeFlavors(const std::string& body);

// The records --json writes, and their members as the manual lists them.
nlohmann::ordered_json volumeRecord(const VolumeInfo& v);
nlohmann::ordered_json fileSystemRecord(const FileSystemInfo& f);
nlohmann::ordered_json flavorRecord(const FlavorInfo& f);
const JsonMembers& volumeJsonMembers();
const JsonMembers& fileSystemJsonMembers();
const JsonMembers& flavorJsonMembers();

// An I/O rate with exactly two decimals, whatever the locale: 0.25, 4.00.
std::string iopsText(double iops);

// "volumes": all words; the others: the words without the family word ("create", NAME...).
void VolumeList(const CommandEnv& env, const Words& words);
void VolumeRemove(const CommandEnv& env, const Words& words);
void VolumeCreate(const CommandEnv& env, const Words& words);
void VolumeInspect(const CommandEnv& env, const Words& words);
void VolumeAddSpace(const CommandEnv& env, const Words& words);
void VolumeRemoveSpace(const CommandEnv& env, const Words& words);
void VolumeFsList(const CommandEnv& env, const Words& words = {});
void VolumeFsCreate(const CommandEnv& env, const Words& words);
void VolumeFsRemove(const CommandEnv& env, const Words& words);
void VolumeFsInspect(const CommandEnv& env, const Words& words);
void VolumeFsFlavorList(const CommandEnv& env, const Words& words);

}  // namespace vc::volumes
