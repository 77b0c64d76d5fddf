/*
 * Plain value records for plugin repositories, quotas, organizations and spaces, with no checks of
 * their own; numbers start at 0 and flags at false, so a record nobody filled still holds definite
 * values.
 */
#pragma once
#include <cstdint>
#include <string>

namespace kestrix::models {

struct PluginRepo {
  std::string Name;
  std::string URL;
};

struct QuotaFields {
  std::string GUID;                          // "guid", left out when empty
  std::string Name;                          // "name"
  std::int64_t MemoryLimitInMB = 0;          // "memory_limit"
  std::int64_t InstanceMemoryLimitInMB = 0;  // "instance_memory_limit"
  int RoutesLimit = 0;                       // "total_routes"
  int ServicesLimit = 0;                     // "total_services"
  bool NonBasicServicesAllowed = false;      // "non_basic_services_allowed"
  int AppInstanceLimit = 0;                  // "app_instance_limit"
};

struct OrganizationFields {
  std::string GUID;
  std::string Name;
  // Held by value, so copying an organization copies its quota too.
  QuotaFields QuotaDefinition;
};

struct SpaceFields {
  std::string GUID;
  std::string Name;
  bool AllowSSH = false;
};

}  // namespace kestrix::models
