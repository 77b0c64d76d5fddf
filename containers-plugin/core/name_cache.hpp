#pragma once
// Names of one kind in one space, kept for a minute under the user's cache
// folder so that pressing tab again costs no request. The file holds names
// only, one a line; what it holds is checked again on every read, as any
// process of the user may have written it. Beside it, an empty marker says a
// lookup is under way or has failed, so that a service that does not answer
// costs one wait, not one per tab.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vc {

inline constexpr std::chrono::seconds kNameCacheLife{60};
inline constexpr std::chrono::seconds kFailedLookupLife{10};
inline constexpr std::size_t kMaxCacheBytes = 256 * 1024;
inline constexpr std::size_t kMaxNames = 10000;
inline constexpr std::size_t kMaxNameBytes = 255;

// A name the shell reads back as the one word it is: letters, digits and
// . _ - : @ +, at most kMaxNameBytes, not starting with "-". Anything else
// (control characters, blanks, quotes, $ or ` that a shell would act on, a
// name the command would read as an option) is never offered.
bool CompletableName(std::string_view name);

// The completable names of a text of lines, at most kMaxNames of them.
std::vector<std::string> NamesOfLines(std::string_view text);

// $XDG_CACHE_HOME when it is an absolute path, else home/.cache; empty when
// neither gives one.
std::string CacheHome(const char* xdgCacheHome, const std::string& home);

class NameCache {
 public:
  // folder: the plugin's cache folder; key: what tells spaces and services
  // apart (hashed into the file name); kind: "groups", "volumes", ...
  NameCache(std::string folder, std::string_view key, std::string_view kind);

  // The names when the file is younger than kNameCacheLife, else nothing. A
  // file that is not a regular file of ours, too large, or dated in the
  // future counts as absent.
  std::optional<std::vector<std::string>> Fresh(std::chrono::system_clock::time_point now) const;
  // Replaces the file (mode 0600, folder 0700) under the folder's lock;
  // false when the folder cannot be made ours.
  bool Store(const std::vector<std::string>& names) const;

  // A lookup of the service, from its start: the marker it left.
  struct Lookup {
    dev_t device = 0;
    ino_t inode = 0;
  };
  // Leaves the marker (mode 0600) before the service is asked: until the
  // lookup stores its names, or for kFailedLookupLife after it was left,
  // no other tab asks again.
  std::optional<Lookup> Begin() const;
  // The lookup's names, stored only while its marker is still the one it
  // left: names fetched before Forget could be older than the change.
  bool Store(const std::vector<std::string>& names, const Lookup& lookup) const;
  // The lookup failed: its marker is dated now.
  void Failed() const;
  // A marker younger than kFailedLookupLife: a lookup failed or is still
  // under way.
  bool RecentlyFailed(std::chrono::system_clock::time_point now) const;
  // This kind changed at the service: the names and any marker go.
  void Forget() const;

  const std::string& path() const { return path_; }
  const std::string& markerPath() const { return markerPath_; }

 private:
  bool folderReady(bool create) const;

  std::string folder_;
  std::string path_;
  std::string markerPath_;
};

}  // namespace vc
