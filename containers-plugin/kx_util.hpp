#pragma once
// Switches read at start, local paths, and small helpers shared by handlers.
#include <string>
#include <vector>

#include "kestrix-cli-sdk/common/error/error.hpp"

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
  std::string url;   // with a scheme
  std::string host;
  std::string port;
};
UrlParts UrlParsing(const std::string& url);

// One trace line of the label and values when the debug switch is on.
void DebugLog(const std::string& label, const std::vector<std::string>& values);

[[noreturn]] void commandFail();
void check(const kestrix::Error& err);
bool fileExistingCheck(const std::string& path);
void createFile(const std::string& path);
int stringInSlice(const std::string& s, const std::vector<std::string>& list);
int intInSlice(int n, const std::vector<int>& list);

}  // namespace vc
