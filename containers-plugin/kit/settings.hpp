#pragma once
// The plugin's settings, kept in the host's settings store between runs:
// the registry host, saved together with the fixed members of the record.
#include <string>
#include <utility>

namespace kestrix::plugin {
class PluginContext;
}

namespace vc {

// Writes the seven settings in their order; nothing when there is no context.
// A failed write only costs the saved registry host: getConfig derives it again.
void setConfig(kestrix::plugin::PluginContext* context, const std::string& regHost);

// The saved registry host and the trace setting; without a saved host, the
// derived registry host and "false".
std::pair<std::string, std::string> getConfig(kestrix::plugin::PluginContext* context,
                                              const std::string& derivedRegistry, const std::string& traceSetting);

}  // namespace vc
