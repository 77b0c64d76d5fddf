#pragma once
// The Cloud Foundry CLI's configuration file, read and written on its behalf.
// The file belongs to that tool: saves change only the keys modelled here and
// keep every other key, in its place.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestrix-cli-sdk/common/error/error.hpp"
#include "kestrix-cli-sdk/kestrix/configuration/persistor.hpp"
#include "kestrix-cli-sdk/kestrix/models/models.hpp"

namespace kestrix::configuration::cf_config {

using ErrorHandler = std::function<void(const kestrix::Error&)>;

// CF_HOME/.cf/config.json when CF_HOME is set and not empty (an error
// "Error locating CF_HOME folder '<dir>'" when that folder is missing),
// else HOME/.cf/config.json.
Result<std::string> ConfigFilePath();

// Claims of the access token ("bearer <jwt>"); all empty when it is no JWT.
struct TokenClaims {
  std::string UserName;  // user_name
  std::string UserGUID;  // user_id
  std::string Email;     // email
};
TokenClaims DecodeAccessToken(const std::string& accessToken);

// Reads the file on the first question; a missing file reads as empty (not
// logged in). A file that is not a JSON object goes to the handler and is
// never saved over. Every setter saves at once; save errors go to the handler.
class CFConfig {
 public:
  CFConfig(std::shared_ptr<Persistor> persistor, ErrorHandler handler);

  std::string APIEndpoint();  // "Target"
  std::string APIVersion();
  std::string AuthenticationEndpoint();
  std::string LoggregatorEndpoint();
  std::string DopplerEndpoint();
  std::string UaaEndpoint();
  std::string RoutingAPIEndpoint();
  std::string AccessToken();
  std::string RefreshToken();
  std::string SSHOAuthClient();
  models::OrganizationFields OrganizationFields();
  models::SpaceFields SpaceFields();
  bool IsSSLDisabled();

  std::string Username();
  std::string UserGUID();
  std::string UserEmail();

  bool IsLoggedIn();
  bool HasAPIEndpoint();
  bool HasOrganization();
  bool HasSpace();

  void SetAPIEndpoint(const std::string& value);
  void SetAPIVersion(const std::string& value);
  void SetAuthenticationEndpoint(const std::string& value);
  void SetLoggregatorEndpoint(const std::string& value);
  void SetDopplerEndpoint(const std::string& value);
  void SetUaaEndpoint(const std::string& value);
  void SetRoutingAPIEndpoint(const std::string& value);
  void SetAccessToken(const std::string& value);
  void SetRefreshToken(const std::string& value);
  // Both tokens in one write: a pair that never matches half of another.
  void SetTokens(const std::string& accessToken, const std::string& refreshToken);
  void SetSSHOAuthClient(const std::string& value);
  void SetOrganizationFields(const models::OrganizationFields& org);
  void SetSpaceFields(const models::SpaceFields& space);
  void SetSSLDisabled(bool disabled);

 private:
  Error ensureLoaded();  // with mutex_ held
  std::string text(const char* key);
  void setValue(const char* key, nlohmann::ordered_json value);
  void setValues(std::vector<std::pair<const char*, nlohmann::ordered_json>> values);

  std::shared_ptr<Persistor> persistor_;
  ErrorHandler handler_;
  std::mutex mutex_;
  bool loaded_ = false;
  bool loadFailed_ = false;
  nlohmann::ordered_json doc_ = nlohmann::ordered_json::object();
};

}  // namespace kestrix::configuration::cf_config
