#pragma once
// A plugin's JSON settings, addressed by path expressions ("a.b[2].c").
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "kestrix-cli-sdk/common/error/error.hpp"
#include "kestrix-cli-sdk/kestrix/configuration/persistor.hpp"

namespace kestrix::plugin {

class PluginConfig {
 public:
  virtual ~PluginConfig() = default;
  virtual Result<nlohmann::json> Get(const std::string& path) = 0;
  virtual Result<bool> GetBool(const std::string& path) = 0;
  virtual Result<bool> GetBoolWithDefault(const std::string& path, bool def) = 0;
  virtual Result<double> GetFloat(const std::string& path) = 0;
  virtual Result<double> GetFloatWithDefault(const std::string& path, double def) = 0;
  virtual Result<std::int64_t> GetInt(const std::string& path) = 0;
  virtual Result<std::int64_t> GetIntWithDefault(const std::string& path, std::int64_t def) = 0;
  virtual Result<std::string> GetString(const std::string& path) = 0;
  virtual Result<std::string> GetStringWithDefault(const std::string& path, const std::string& def) = 0;
  virtual bool IsNotExist(const Error& err) = 0;
  virtual Error Set(const std::string& path, const nlohmann::json& value) = 0;
};

// The file is read at the first operation; a missing one is created empty.
std::unique_ptr<PluginConfig> NewPluginConfig(std::shared_ptr<configuration::Persistor> persistor);

}  // namespace kestrix::plugin
