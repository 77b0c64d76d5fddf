#pragma once
// What `--version` prints: the plugin's name and version, the commit and time of its build,
// and the versions of the libcurl and OpenSSL it runs with, as a bug report needs them.
#include <string>

#include "kestrix-cli-sdk/plugin/plugin.hpp"

namespace vc {

// Stamped at build time (main/build_stamp.hpp); a program built without one says "unknown".
struct BuildStamp {
  std::string commit = "unknown";
  std::string date = "unknown";  // ISO 8601 date and time in UTC
};

struct VersionReport {
  std::string name;
  std::string version;
  std::string commit;
  std::string buildDate;
  std::string libcurl;
  std::string openssl;
};

// The libraries' versions are read from the libraries themselves, so that a shared OpenSSL
// updated after the build shows the one that runs.
VersionReport ThisVersion(const kestrix::plugin::PluginMetadata& metadata, const BuildStamp& stamp);

// The first line is the name and the version; one line a fact follows, in the user's language.
std::string VersionText(const VersionReport& report);

// The same facts as one JSON object, then a line feed; member names never change.
std::string VersionJson(const VersionReport& report);

}  // namespace vc
