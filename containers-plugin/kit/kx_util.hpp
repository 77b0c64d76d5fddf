#pragma once
// Switches read at start, local paths, and small helpers shared by handlers.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kestrix-cli-sdk/common/error/error.hpp"

namespace kestrix::plugin {
class PluginContext;
}

namespace vc {

inline constexpr const char* nginxPort = "8443";
inline constexpr const char* VerNum = "v3";

// Read once at start (InitSwitches) and only read afterwards.
extern bool debugValue;  // KESTRIX_TRACE
extern bool vcDev;       // VC_DEV
bool GetDefaultDebugValue();
bool GetDevValue();
void InitSwitches();

// "1", "t", "T", "TRUE", "true", "True" are on; anything else is off.
bool SwitchOn(const char* value);

std::string getHome();
// home/.vcx/certs/<host without scheme>/<space>
std::string getCertHome(const std::string& host, const std::string& space);
std::string getDockerHome();

struct UrlParts {
  std::string url;  // with a scheme
  std::string host;
  std::string port;
};
UrlParts UrlParsing(const std::string& url);

// One trace line of the label and values when the debug switch is on.
void DebugLog(const std::string& label, const std::vector<std::string>& values);
// The same line when `on`, for callers that carry their own switch.
void DebugLogWhen(bool on, const std::string& label, const std::vector<std::string>& values);

[[noreturn]] void commandFail();
void check(const kestrix::Error& err);
bool fileExistingCheck(const std::string& path);
void createFile(const std::string& path);
// text with the first occurrence of from replaced by to (unchanged when absent).
std::string replaceFirst(const std::string& text, const std::string& from, const std::string& to);

int stringInSlice(const std::string& s, const std::vector<std::string>& list);
int intInSlice(int n, const std::vector<int>& list);

// The registry host that goes with a service host: a host name with an
// optional port, never a URL. "containers-api<rest>" gives "registry<rest>";
// any other host H gives "registry.H"; scheme and path are dropped.
std::string derivedRegistryHost(const std::string& serviceHost);

// The plugin's settings: the registry host with the fixed members, saved in
// the context's settings store (nothing when there is no context).
void setConfig(kestrix::plugin::PluginContext* context, const std::string& regHost);
// The saved registry host and the trace variable; else the registry host
// derived from vxsHost and "false".
std::pair<std::string, std::string> getConfig(kestrix::plugin::PluginContext* context, const std::string& vxsHost);

// The Cloud Foundry CLI's ~/.cf/config.json; absent keys leave members empty.
struct CFQuotaDefinition {
  std::string GUID;                      // "guid"
  std::string Name;                      // "name"
  std::int64_t MemoryLimit = 0;          // "memory_limit"
  std::int64_t InstanceMemoryLimit = 0;  // "instance_memory_limit"
  std::int64_t TotalRoutes = 0;          // "total_routes"
  std::int64_t TotalServices = 0;        // "total_services"
  bool NonBasicServicesAllowed = false;  // "non_basic_services_allowed"
};

struct CFOrganizationFields {
  std::string GUID;                   // "Guid"
  std::string Name;                   // "Name"
  CFQuotaDefinition Quotadefinition;  // "QuotaDefinition"
};

struct CFSpaceFields {
  std::string GUID;       // "Guid"
  std::string Name;       // "Name"
  bool AllowSSH = false;  // "AllowSSH"
};

struct CFPluginRepo {
  std::string Name;  // "Name"
  std::string URL;   // "Url"
};

struct Config {
  std::int64_t ConfigVersion = 0;
  std::string Target;
  std::string ApiVersion;
  std::string AuthorizationEndpoint;
  std::string LoggregatorEndpoint;  // "LoggregatorEndPoint"
  std::string DopplerEndpoint;      // "DopplerEndPoint"
  std::string UaaEndpoint;
  std::string AccessToken;
  std::string SSHOAuthClient;
  std::string RefreshToken;
  CFOrganizationFields OrganizationFields;
  CFSpaceFields Spacefields;  // "SpaceFields"
  bool SslDisabled = false;   // "SSLDisabled"
  std::int64_t AsyncTimeout = 0;
  std::string Trace;
  std::string ColorEnabled;
  std::string Locale;
  std::vector<CFPluginRepo> PluginRepos;
  std::string MinCliVersion;
  std::string MinRecommendedCliVersion;
};

// A file that is missing or does not decode is shown with Warn; the record
// comes back as far as it was filled and the command goes on.
Config GetCFConfig();
// The decoding step alone: fills cfg from text, returning the first problem.
kestrix::Error DecodeCFConfig(const std::string& text, Config& cfg);

}  // namespace vc
