/*
 * Plain value records in which a plugin describes itself: PluginMetadata gathers versions,
 * namespaces and commands, and MetadataJson writes them out as the answer to "SendMetadata".
 */
#pragma once
#include <string>
#include <vector>

namespace kestrix::plugin {

struct VersionType {
  int Major = 0;
  int Minor = 0;
  int Build = 0;
  std::string String() const;
};

struct Namespace {
  std::string Name;
  std::string Description;
};

struct Flag {
  std::string Name;
  std::string Description;
  bool HasValue = false;
};

struct Command {
  std::string Namespace;
  std::string Name;
  std::string Alias;
  std::string Description;
  std::string Usage;
  // An empty list becomes null, not [], in the metadata JSON.
  std::vector<Flag> Flags;

  std::string FullName() const;
  std::vector<std::string> FullNames() const;
};

struct PluginMetadata {
  std::string Name;
  VersionType Version;
  VersionType MinCliVersion;
  std::vector<kestrix::plugin::Namespace> Namespaces;
  std::vector<Command> Commands;
};

}  // namespace kestrix::plugin
