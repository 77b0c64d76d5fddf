#pragma once
// The host tool's configuration file joined with the Cloud Foundry CLI's
// file behind one interface. The host file is read on first use (created with
// defaults when missing) and saved after every change; one reader/writer lock
// guards it. Load and save failures go to the error handler, never printed.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestrix-cli-sdk/common/error/error.hpp"
#include "kestrix-cli-sdk/kestrix/configuration/persistor.hpp"
#include "kestrix-cli-sdk/kestrix/models/models.hpp"

namespace kestrix::configuration::core_config {

using ErrorHandler = std::function<void(const kestrix::Error&)>;

// The host tool's file, one JSON object with these member names as keys.
struct KestrixConfigData {
  std::string CLIInfoEndpoint;
  std::string CLIDownloadPage;
  std::string CLILatestVersion;
  std::string MinCLIVersion;
  std::string MinRecommendedCLIVersion;
  std::vector<models::PluginRepo> PluginRepos;
  std::string Locale;
  std::string Trace;
  std::string ColorEnabled;
  int HTTPTimeout = 0;
  bool CheckCLIVersionDisabled = false;
  bool UsageStatsDisabled = false;
};

// Build settings: the maker's servers.
const std::string& DefaultPluginRepoURL();
const std::string& DefaultCLIInfoEndpoint();
const std::string& DefaultCLIDownloadPage();

class Reader {
 public:
  virtual ~Reader() = default;
  virtual std::string APIEndpoint() = 0;
  virtual std::string APIVersion() = 0;
  virtual std::string AccessToken() = 0;
  virtual std::string AuthenticationEndpoint() = 0;
  virtual std::string CLIDownloadPage() = 0;  // default address when empty
  virtual std::string CLIInfoEndpoint() = 0;  // default address when empty
  virtual std::string CLILatestVersion() = 0;
  virtual bool CheckCLIVersionDisabled() = 0;
  virtual std::string ColorEnabled() = 0;
  // The API endpoint's host after its first dot ("api.x.example" -> "x.example").
  virtual std::string Domain() = 0;
  virtual std::string DopplerEndpoint() = 0;
  virtual int HTTPTimeout() = 0;
  virtual bool HasAPIEndpoint() = 0;
  virtual bool HasOrganization() = 0;
  virtual bool HasSpace() = 0;
  virtual bool IsLoggedIn() = 0;
  // True without a stored minimum; false when either text is no semantic version.
  virtual bool IsMinCLIVersion(const std::string& version) = 0;
  virtual bool IsSSLDisabled() = 0;
  virtual std::string Locale() = 0;
  virtual std::string LoggregatorEndpoint() = 0;
  virtual std::string MinCLIVersion() = 0;
  virtual std::string MinRecommendedCLIVersion() = 0;
  virtual models::OrganizationFields OrganizationFields() = 0;
  // First repository whose name matches ignoring case, and whether one did.
  virtual std::pair<models::PluginRepo, bool> PluginRepo(const std::string& name) = 0;
  virtual std::vector<models::PluginRepo> PluginRepos() = 0;
  virtual std::string RefreshToken() = 0;
  virtual std::string RoutingAPIEndpoint() = 0;
  virtual std::string SSHOAuthClient() = 0;
  virtual models::SpaceFields SpaceFields() = 0;
  virtual std::string Trace() = 0;
  virtual std::string UaaEndpoint() = 0;
  virtual bool UsageStatsDisabled() = 0;
  virtual std::string UserEmail() = 0;
  virtual std::string UserGUID() = 0;
  virtual std::string Username() = 0;
};

class ReadWriter : public Reader {
 public:
  // The next Cloud Foundry question reads that file again.
  virtual void ReloadCFConfig() = 0;
  virtual void SetAPIEndpoint(const std::string& value) = 0;
  virtual void SetAPIVersion(const std::string& value) = 0;
  virtual void SetAccessToken(const std::string& value) = 0;
  virtual void SetAuthenticationEndpoint(const std::string& value) = 0;
  virtual void SetCLIDownloadPage(const std::string& value) = 0;
  virtual void SetCLIInfoEndpoint(const std::string& value) = 0;
  virtual void SetCLILatestVersion(const std::string& value) = 0;
  virtual void SetCheckCLIVersionDisabled(bool value) = 0;
  virtual void SetColorEnabled(const std::string& value) = 0;
  virtual void SetDopplerEndpoint(const std::string& value) = 0;
  virtual void SetHTTPTimeout(int value) = 0;
  virtual void SetLocale(const std::string& value) = 0;
  virtual void SetLoggregatorEndpoint(const std::string& value) = 0;
  virtual void SetMinCLIVersion(const std::string& value) = 0;
  virtual void SetMinRecommendedCLIVersion(const std::string& value) = 0;
  virtual void SetOrganizationFields(const models::OrganizationFields& value) = 0;
  // Appends, even when a repository of that name exists.
  virtual void SetPluginRepo(const models::PluginRepo& repo) = 0;
  virtual void SetRefreshToken(const std::string& value) = 0;
  // Both tokens in one write of the Cloud Foundry file.
  virtual void SetTokens(const std::string& accessToken, const std::string& refreshToken) {
    SetAccessToken(accessToken);
    SetRefreshToken(refreshToken);
  }
  virtual void SetRoutingAPIEndpoint(const std::string& value) = 0;
  virtual void SetSSHOauthClient(const std::string& value) = 0;
  virtual void SetSSLDisabled(bool value) = 0;
  virtual void SetSpaceFields(const models::SpaceFields& value) = 0;
  virtual void SetTrace(const std::string& value) = 0;
  virtual void SetUaaEndpoint(const std::string& value) = 0;
  virtual void SetUsageStatsDisabled(bool value) = 0;
  // Removes the first repository whose name matches ignoring case.
  virtual void UnSetPluginRepo(const std::string& name) = 0;
};

// Cloud Foundry file located through CF_HOME or HOME (a CF_HOME naming a
// missing folder goes to the handler), host file at ConfigFilePath().
std::shared_ptr<ReadWriter> NewCoreConfig(ErrorHandler handler);
std::shared_ptr<ReadWriter> NewCoreConfigFromPath(const std::string& cfPath, const std::string& hostPath,
                                                  ErrorHandler handler);
// Nothing is read until the first question.
std::shared_ptr<ReadWriter> NewCoreConfigFromPersistor(std::shared_ptr<Persistor> cfPersistor,
                                                       std::shared_ptr<Persistor> hostPersistor, ErrorHandler handler);

// The host part of an endpoint after its first dot; empty when the text is
// empty or no URL with a host.
std::string DomainOf(const std::string& endpoint);

}  // namespace kestrix::configuration::core_config
