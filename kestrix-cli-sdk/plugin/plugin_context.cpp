/*
 * Gives a plugin its view of the host by putting the shared core configuration, the plugin's own
 * settings and a token refresher behind one object. The getters that read the core configuration
 * ask it at the moment of the call and keep no copy, so they follow changes made through the
 * shared pointer. TokenRefresh goes the other way and writes new tokens back. NewPluginContext
 * makes a refresher and passes on to NewPluginContextWithRefresher, which ties the plugin's name
 * to its directory and settings file.
 */
#include "kestrix-cli-sdk/plugin/plugin_context.hpp"

#include <cstdlib>

#include "kestrix-cli-sdk/kestrix/configuration/config_helpers/helpers.hpp"
#include "kestrix-cli-sdk/kestrix/configuration/core_config/config_repository.hpp"
#include "kestrix-cli-sdk/kestrix/token_refresher/token_refresher.hpp"

namespace kestrix::plugin {
namespace {

using configuration::core_config::ReadWriter;

// An empty variable counts as unset, so KESTRIX_TRACE= leaves the configured value in force. The
// caller computes the fallback first, even when the variable then wins.
std::string envOverride(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

// Shares the core configuration and the refresher with their other holders, but owns the plugin's
// settings alone.
class pluginContext : public PluginContext {
 public:
  pluginContext(std::shared_ptr<ReadWriter> coreConfig, std::unique_ptr<kestrix::plugin::PluginConfig> pluginConfig,
                std::string pluginPath, std::shared_ptr<token_refresher::TokenRefresher> tokenRefresher)
      : coreConfig_(std::move(coreConfig)),
        pluginConfig_(std::move(pluginConfig)),
        pluginPath_(std::move(pluginPath)),
        tokenRefresher_(std::move(tokenRefresher)) {}

  std::string APIEndpoint() override { return coreConfig_->APIEndpoint(); }
  std::string APIVersion() override { return coreConfig_->APIVersion(); }
  std::string AccessToken() override { return coreConfig_->AccessToken(); }
  std::string AuthenticationEndpoint() override { return coreConfig_->AuthenticationEndpoint(); }
  std::string ColorEnabled() override { return envOverride("KESTRIX_COLOR", coreConfig_->ColorEnabled()); }
  Organization CurrentOrg() override { return coreConfig_->OrganizationFields(); }
  Space CurrentSpace() override { return coreConfig_->SpaceFields(); }
  std::string DopplerEndpoint() override { return coreConfig_->DopplerEndpoint(); }
  int HTTPTimeout() override { return coreConfig_->HTTPTimeout(); }
  bool HasAPIEndpoint() override { return coreConfig_->HasAPIEndpoint(); }
  bool HasOrganization() override { return coreConfig_->HasOrganization(); }
  bool HasSpace() override { return coreConfig_->HasSpace(); }
  bool IsLoggedIn() override { return coreConfig_->IsLoggedIn(); }
  bool IsSSLDisabled() override { return coreConfig_->IsSSLDisabled(); }
  std::string Locale() override { return coreConfig_->Locale(); }
  std::string LoggregatorEndpoint() override { return coreConfig_->LoggregatorEndpoint(); }
  // The type is written in full because the method's own name hides PluginConfig inside this
  // class. The reference is good for as long as this context lives.
  kestrix::plugin::PluginConfig& PluginConfig() override { return *pluginConfig_; }
  std::string PluginDirectory() override { return pluginPath_; }

  Result<std::string> TokenRefresh() override {
    Result<std::string> result;
    // An injected refresher may be null; that is reported as an error, not dereferenced.
    if (!tokenRefresher_) {
      result.err = Error("no token refresher");
      return result;
    }
    auto tokens = tokenRefresher_->Refresh(coreConfig_->RefreshToken());
    if (tokens.err) {
      // Nothing is stored: the old tokens stay as they were.
      result.err = tokens.err;
      return result;
    }
    // The refresh token is stored as well, since the next call takes it from the core
    // configuration.
    coreConfig_->SetTokens(tokens.value.accessToken, tokens.value.refreshToken);
    result.value = tokens.value.accessToken;
    return result;
  }

  std::string Trace() override { return envOverride("KESTRIX_TRACE", coreConfig_->Trace()); }
  std::string UaaEndpoint() override { return coreConfig_->UaaEndpoint(); }
  std::string UserEmail() override { return coreConfig_->UserEmail(); }
  std::string UserGUID() override { return coreConfig_->UserGUID(); }
  std::string Username() override { return coreConfig_->Username(); }

 private:
  std::shared_ptr<ReadWriter> coreConfig_;
  std::unique_ptr<kestrix::plugin::PluginConfig> pluginConfig_;
  std::string pluginPath_;
  std::shared_ptr<token_refresher::TokenRefresher> tokenRefresher_;
};

}  // namespace

std::unique_ptr<PluginContext> NewPluginContextWithRefresher(
    const std::string& pluginName, std::shared_ptr<configuration::core_config::ReadWriter> coreConfig,
    std::shared_ptr<token_refresher::TokenRefresher> refresher) {
  // One path serves both the settings file and PluginDirectory(), so the two cannot drift apart.
  std::string dir = configuration::config_helpers::PluginDir(pluginName);
  auto persistor =
      std::make_shared<configuration::DiskPersistor>(configuration::config_helpers::JoinPath(dir, "config.json"));
  return std::make_unique<pluginContext>(std::move(coreConfig), NewPluginConfig(persistor), dir, std::move(refresher));
}

std::unique_ptr<PluginContext> NewPluginContext(const std::string& pluginName,
                                                std::shared_ptr<configuration::core_config::ReadWriter> coreConfig) {
  // Bound to the UAA endpoint as it is now, read once.
  auto refresher = token_refresher::NewUAATokenRefresher(coreConfig->UaaEndpoint());
  // coreConfig is given away here, after its endpoint was read above; moved earlier, that read
  // would go through an empty pointer.
  return NewPluginContextWithRefresher(pluginName, std::move(coreConfig), std::move(refresher));
}

}  // namespace kestrix::plugin
