#include "kestrix-cli-sdk/plugin/plugin_config.hpp"

#include <cmath>
#include <mutex>

#include "kestrix-cli-sdk/common/abort/abort.hpp"
#include "kestrix-cli-sdk/common/jsonpath/jsonpath.hpp"

namespace kestrix::plugin {
namespace {

using json = nlohmann::json;

class pluginConfigImpl : public PluginConfig {
 public:
  explicit pluginConfigImpl(std::shared_ptr<configuration::Persistor> persistor) : persistor_(std::move(persistor)) {}

  Result<json> Get(const std::string& path) override {
    init();
    auto got = jsonpath::Get(data_, path);
    if (got.err) {
      return Result<json>{json(),
                          Error("Failed to get the value of '" + path + "' - " + got.err.message(), got.err.code())};
    }
    return got;
  }

  Result<json> GetWithDefault(const std::string& path, const json& def) {
    auto got = Get(path);
    if (got.err) got.value = def;
    return got;
  }

  Result<bool> GetBool(const std::string& path) override { return GetBoolWithDefault(path, false); }
  Result<bool> GetBoolWithDefault(const std::string& path, bool def) override {
    return typed<bool>(path, def, [](const json& v, bool& out) {
      if (!v.is_boolean()) return false;
      out = v.get<bool>();
      return true;
    });
  }

  Result<double> GetFloat(const std::string& path) override { return GetFloatWithDefault(path, 0.0); }
  Result<double> GetFloatWithDefault(const std::string& path, double def) override {
    return typed<double>(path, def, [](const json& v, double& out) {
      if (!v.is_number()) return false;
      out = v.get<double>();
      return true;
    });
  }

  Result<std::int64_t> GetInt(const std::string& path) override { return GetIntWithDefault(path, 0); }
  // Settings files hold numbers without a kind of their own, so any stored
  // number whose value is whole counts as an integer (3 and 3.0 alike);
  // 3.5, or a number beyond the 64-bit range, is "unexpected type".
  Result<std::int64_t> GetIntWithDefault(const std::string& path, std::int64_t def) override {
    return typed<std::int64_t>(path, def, [](const json& v, std::int64_t& out) {
      if (v.is_number_integer()) {
        out = v.get<std::int64_t>();
        return true;
      }
      if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return false;
        out = static_cast<std::int64_t>(v.get<std::uint64_t>());
        return true;
      }
      if (v.is_number_float()) {
        double d = v.get<double>();
        if (!std::isfinite(d) || d != std::floor(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
          return false;
        }
        out = static_cast<std::int64_t>(d);
        return true;
      }
      return false;
    });
  }

  Result<std::string> GetString(const std::string& path) override { return GetStringWithDefault(path, ""); }
  Result<std::string> GetStringWithDefault(const std::string& path, const std::string& def) override {
    return typed<std::string>(path, def, [](const json& v, std::string& out) {
      if (!v.is_string()) return false;
      out = v.get<std::string>();
      return true;
    });
  }

  // The bare "path not found" and the getters' wrapped form of it both count.
  bool IsNotExist(const Error& err) override { return err && err.code() == Error::Code::PathNotFound; }

  Error Set(const std::string& path, const json& value) override {
    init();
    Error err = jsonpath::Set(data_, path, value);
    // The same change onto the file as it is now, under the store's lock.
    if (!err) {
      err = persistor_->Update([&](json& fresh) {
        if (fresh.is_null()) fresh = json::object();
        if (Error setErr = jsonpath::Set(fresh, path, value)) return setErr;
        data_ = fresh;
        return Error();
      });
    }
    if (err) return Error("Failed to set the value of '" + path + "' -  " + err.message(), err.code());
    return {};
  }

 private:
  template <class T, class Convert>
  Result<T> typed(const std::string& path, const T& def, Convert convert) {
    Result<T> result{def, {}};
    auto got = Get(path);
    if (got.err) {
      result.err = got.err;
      return result;
    }
    T value{};
    if (!convert(got.value, value)) {
      result.err = Error("unexpected type");
      return result;
    }
    result.value = std::move(value);
    return result;
  }

  // The first operation reads the file; a missing one is created holding an
  // empty object. Anything else ends the command: a file that cannot be read
  // is never saved over. Not std::call_once: an abort thrown inside it would
  // unwind through the C library's once routine, and that ends the process
  // with SIGABRT instead of the message.
  void init() {
    std::lock_guard<std::mutex> lock(initMutex_);
    if (loaded_) return;
    json loaded;
    Error err = persistor_->Load(loaded);
    if (err) {
      if (!persistor_->IsNotExist(err)) throw kestrix::Abort::Message(err.message());
      data_ = json::object();
      if (Error saveErr = persistor_->Save(data_)) throw kestrix::Abort::Message(saveErr.message());
      loaded_ = true;
      return;
    }
    if (loaded.is_null()) loaded = json::object();
    if (!loaded.is_object()) {
      std::string where = "the plugin settings file";
      if (auto* disk = dynamic_cast<configuration::DiskPersistor*>(persistor_.get())) where = disk->filePath();
      throw kestrix::Abort::Message(where + " does not hold a JSON object");
    }
    data_ = std::move(loaded);
    loaded_ = true;
  }

  std::mutex initMutex_;
  bool loaded_ = false;
  json data_ = json::object();
  std::shared_ptr<configuration::Persistor> persistor_;
};

}  // namespace

std::unique_ptr<PluginConfig> NewPluginConfig(std::shared_ptr<configuration::Persistor> persistor) {
  return std::make_unique<pluginConfigImpl>(std::move(persistor));
}

}  // namespace kestrix::plugin
