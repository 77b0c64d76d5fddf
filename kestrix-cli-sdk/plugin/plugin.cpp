#include "kestrix-cli-sdk/plugin/plugin.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "kestrix-cli-sdk/common/abort/abort.hpp"
#include "kestrix-cli-sdk/kestrix/configuration/core_config/config_repository.hpp"

namespace kestrix::plugin {
namespace {

using ojson = nlohmann::ordered_json;

ojson versionJson(const VersionType& v) {
  ojson o = ojson::object();
  o["Major"] = v.Major;
  o["Minor"] = v.Minor;
  o["Build"] = v.Build;
  return o;
}

}  // namespace

std::string MetadataJson(const PluginMetadata& metadata) {
  ojson doc = ojson::object();
  doc["Name"] = metadata.Name;
  doc["Version"] = versionJson(metadata.Version);
  doc["MinCliVersion"] = versionJson(metadata.MinCliVersion);
  ojson namespaces = ojson::array();
  for (const auto& ns : metadata.Namespaces) {
    ojson o = ojson::object();
    o["Name"] = ns.Name;
    o["Description"] = ns.Description;
    namespaces.push_back(std::move(o));
  }
  doc["Namespaces"] = std::move(namespaces);
  ojson commands = ojson::array();
  for (const auto& cmd : metadata.Commands) {
    ojson o = ojson::object();
    o["Namespace"] = cmd.Namespace;
    o["Name"] = cmd.Name;
    o["Alias"] = cmd.Alias;
    o["Description"] = cmd.Description;
    o["Usage"] = cmd.Usage;
    if (cmd.Flags.empty()) {
      o["Flags"] = nullptr;
    } else {
      ojson flags = ojson::array();
      for (const auto& f : cmd.Flags) {
        ojson fo = ojson::object();
        fo["Name"] = f.Name;
        fo["Description"] = f.Description;
        fo["HasValue"] = f.HasValue;
        flags.push_back(std::move(fo));
      }
      o["Flags"] = std::move(flags);
    }
    commands.push_back(std::move(o));
  }
  doc["Commands"] = std::move(commands);
  // Texts that are not valid UTF-8 are repaired rather than failing the answer.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Start(Plugin& plugin, const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "SendMetadata") {
    std::string bytes = MetadataJson(plugin.GetMetadata());
    std::cout.flush();
    std::fflush(stdout);
    // One write of the whole answer (a pipe may take less at once; the rest
    // follows). A host that gets half an answer must see the status too.
    std::size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::write(1, bytes.data() + off, bytes.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "could not write to standard output");
      off += static_cast<std::size_t>(n);
    }
    return;
  }
  Run(plugin, args);
}

void Run(Plugin& plugin, const std::vector<std::string>& args) {
  auto coreConfig = configuration::core_config::NewCoreConfig(
      [](const Error& err) { throw kestrix::Abort::Message("Configuration error: " + err.message()); });
  std::string name = plugin.GetMetadata().Name;
  auto context = NewPluginContext(name, coreConfig);
  plugin.Run(*context, args);
}

}  // namespace kestrix::plugin
