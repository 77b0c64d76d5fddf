#pragma once
// What a plugin sees of the host for one command.
#include <memory>
#include <string>

#include "kestrix-cli-sdk/common/error/error.hpp"
#include "kestrix-cli-sdk/kestrix/models/models.hpp"
#include "kestrix-cli-sdk/plugin/plugin_config.hpp"

namespace kestrix::configuration::core_config {
class ReadWriter;
}
namespace kestrix::token_refresher {
class TokenRefresher;
}

namespace kestrix::plugin {

using Organization = models::OrganizationFields;
using Space = models::SpaceFields;

class PluginContext {
 public:
  virtual ~PluginContext() = default;
  virtual std::string APIEndpoint() = 0;
  virtual std::string APIVersion() = 0;
  virtual std::string AccessToken() = 0;
  virtual std::string AuthenticationEndpoint() = 0;
  virtual std::string ColorEnabled() = 0;
  virtual Organization CurrentOrg() = 0;
  virtual Space CurrentSpace() = 0;
  virtual std::string DopplerEndpoint() = 0;
  virtual int HTTPTimeout() = 0;
  virtual bool HasAPIEndpoint() = 0;
  virtual bool HasOrganization() = 0;
  virtual bool HasSpace() = 0;
  virtual bool IsLoggedIn() = 0;
  virtual bool IsSSLDisabled() = 0;
  virtual std::string Locale() = 0;
  virtual std::string LoggregatorEndpoint() = 0;
  virtual kestrix::plugin::PluginConfig& PluginConfig() = 0;
  virtual std::string PluginDirectory() = 0;
  virtual Result<std::string> TokenRefresh() = 0;
  virtual std::string Trace() = 0;
  virtual std::string UaaEndpoint() = 0;
  virtual std::string UserEmail() = 0;
  virtual std::string UserGUID() = 0;
  virtual std::string Username() = 0;
};

// Plugin directory = PluginDir(name); settings = its config.json (read on
// first use); the token refresher is bound to the UAA endpoint read now.
std::unique_ptr<PluginContext> NewPluginContext(const std::string& pluginName,
                                                std::shared_ptr<configuration::core_config::ReadWriter> coreConfig);

// As above with an injected refresher (tests).
std::unique_ptr<PluginContext> NewPluginContextWithRefresher(
    const std::string& pluginName, std::shared_ptr<configuration::core_config::ReadWriter> coreConfig,
    std::shared_ptr<token_refresher::TokenRefresher> refresher);

}  // namespace kestrix::plugin
