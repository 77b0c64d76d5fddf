/*
 * Writes the plugin's default settings into the context's store and reads the registry host back,
 * with a derived host to fall back on.
 */
#include "containers-plugin/kit/settings.hpp"

#include "kestrix-cli-sdk/plugin/plugin_context.hpp"

namespace vc {

void setConfig(kestrix::plugin::PluginContext* context, const std::string& regHost) {
  if (context == nullptr) return;
  auto& store = context->PluginConfig();
  const std::pair<const char*, std::string> settings[] = {
      {"docker_path", "docker"}, {"os_tenant", ""},     {"cf_path", "cf"},   {"os_user", ""},
      {"api_key", ""},           {"reg_host", regHost}, {"prog_name", "vc"},
  };
  for (const auto& [key, value] : settings) (void)store.Set(key, value);
}

// The trace setting is passed on only with a stored registry host; a null context, a read error or
// an empty value gives the derived host and "false".
std::pair<std::string, std::string> getConfig(kestrix::plugin::PluginContext* context,
                                              const std::string& derivedRegistry, const std::string& traceSetting) {
  if (context != nullptr) {
    auto reg = context->PluginConfig().GetString("reg_host");
    if (!reg.err && !reg.value.empty()) return {reg.value, traceSetting};
  }
  return {derivedRegistry, "false"};
}

}  // namespace vc
