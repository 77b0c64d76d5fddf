#pragma once
// Where the host keeps its configuration, its plugins and its scratch files.
#include <string>

namespace kestrix::configuration::config_helpers {

// POSIX: $HOME, else the account's home from the password database (never
// the current folder). Windows builds: HOMEDRIVE+HOMEPATH, else USERPROFILE.
std::string UserHomeDir();
// $KESTRIX_HOME (when set and not empty) or the home, then ".kestrix".
std::string ConfigDir();
std::string ConfigFilePath();  // ConfigDir()/config.json
std::string PluginRepoDir();   // ConfigDir()/plugins
std::string PluginDir(const std::string& pluginName);

// ConfigDir()/tmp, fixed and created (0755) by InitKestrixTmpDir at start;
// empty before that.
const std::string& KestrixTmpDir();
void InitKestrixTmpDir();

// Joins path parts with "/", skipping empty ones.
std::string JoinPath(const std::string& a, const std::string& b);

}  // namespace kestrix::configuration::config_helpers
