/*
 * Works out, from environment variables and the account's home, the folder where settings live and
 * the paths below it. ConfigDir picks the base and the other path functions build on it through
 * JoinPath, reading the environment afresh at each call. The scratch folder differs:
 * InitKestrixTmpDir stores its path when called, and KestrixTmpDir hands out that stored text.
 */
#include "kestrix-cli-sdk/kestrix/configuration/config_helpers/helpers.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "kestrix-cli-sdk/common/file_helpers/file_helpers.hpp"

namespace kestrix::configuration::config_helpers {
namespace {

std::string env(const char* name) {
  // getenv gives null for an unset variable, and a std::string must not be built from null.
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string& tmpDir() {
  static std::string dir;
  return dir;
}

}  // namespace

std::string JoinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  if (a.back() == '/') return a + b;
  return a + "/" + b;
}

std::string UserHomeDir() {
#ifdef _WIN32
  std::string home = env("HOMEDRIVE") + env("HOMEPATH");
  if (home.empty()) home = env("USERPROFILE");
  return home;
#else
  std::string home = env("HOME");
  if (!home.empty()) return home;
  // Never the current folder: settings would land wherever the command ran.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // A zero result with a null found means that the account has no entry.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    // pw_dir points into buf, so it is copied into the returned string before buf goes.
    return found->pw_dir;
  }
  return "/nonexistent";
#endif
}

std::string ConfigDir() {
  std::string base = env("KESTRIX_HOME");
  if (base.empty()) base = UserHomeDir();
  return JoinPath(base, ".kestrix");
}

std::string ConfigFilePath() { return JoinPath(ConfigDir(), "config.json"); }

std::string PluginRepoDir() { return JoinPath(ConfigDir(), "plugins"); }

std::string PluginDir(const std::string& pluginName) { return JoinPath(PluginRepoDir(), pluginName); }

const std::string& KestrixTmpDir() { return tmpDir(); }

void InitKestrixTmpDir() {
  tmpDir() = JoinPath(ConfigDir(), "tmp");
  // A folder that cannot be made shows up later, where it is used.
  (void)kestrix::file_helpers::MkdirAll(tmpDir(), 0755);
}

}  // namespace kestrix::configuration::config_helpers
