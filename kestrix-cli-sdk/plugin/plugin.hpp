#pragma once
// The host protocol: "SendMetadata" or the words of one command.
#include <string>
#include <vector>

#include "kestrix-cli-sdk/plugin/models.hpp"
#include "kestrix-cli-sdk/plugin/plugin_context.hpp"

namespace kestrix::plugin {

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual PluginMetadata GetMetadata() = 0;
  virtual void Run(PluginContext& context, const std::vector<std::string>& args) = 0;
};

// Compact JSON in member order, "Flags" null when empty, no trailing newline.
std::string MetadataJson(const PluginMetadata& metadata);

// Answers "SendMetadata" (one write to stdout) or calls Run below.
void Start(Plugin& plugin, const std::vector<std::string>& args);

// Builds the host configuration repository (its errors abort with
// "Configuration error: <text>") and the context, then the plugin's Run.
void Run(Plugin& plugin, const std::vector<std::string>& args);

}  // namespace kestrix::plugin
