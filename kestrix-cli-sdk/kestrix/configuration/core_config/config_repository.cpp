/*
 * Serves settings from two JSON files through one object: Cloud Foundry calls are passed to a
 * CFConfig, host calls use a cached record. The first host read or write runs load, which decodes
 * the file into data_ and keeps the document in raw_. Each host setter gives write a small
 * function, which is applied to a newly read document, encoded back and saved through the
 * persistor. mutex_ guards the cache and the CFConfig pointer. Host file errors reach the handler
 * while it is held, so the handler must not call back into the same object's settings.
 */
#include "kestrix-cli-sdk/kestrix/configuration/core_config/config_repository.hpp"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <type_traits>

#include "kestrix-cli-sdk/common/semver/semver.hpp"
#include "kestrix-cli-sdk/kestrix/configuration/cf_config/cf_config.hpp"
#include "kestrix-cli-sdk/kestrix/configuration/config_helpers/helpers.hpp"
#include "kestrix-cli-sdk/kestrix/configuration/json_keys.hpp"

namespace kestrix::configuration::core_config {
namespace {

using json_keys::EqualFold;
using json_keys::Find;
using json_keys::ojson;
using json_keys::Slot;

// A DiskPersistor can name its path for error messages; another kind gets the general wording.
std::string fileName(const Persistor& p) {
  if (auto* disk = dynamic_cast<const DiskPersistor*>(&p)) return disk->filePath();
  return "the host configuration file";
}

Error kindError(const Persistor& p, const std::string& key, const char* expected) {
  return Error("invalid value of \"" + key + "\" in " + fileName(p) + ": expected " + expected);
}

// Absent and null members keep their zero value, as for a missing key.
Error readText(const Persistor& p, const ojson& doc, const char* key, std::string& out) {
  const ojson* v = Find(doc, key);
  if (!v || v->is_null()) return {};
  // A value of the wrong kind is refused, not converted: "Locale": 5 ends in an error and does not
  // become the text "5".
  if (!v->is_string()) return kindError(p, key, "a text");
  out = v->get<std::string>();
  return {};
}

Error readBool(const Persistor& p, const ojson& doc, const char* key, bool& out) {
  const ojson* v = Find(doc, key);
  if (!v || v->is_null()) return {};
  if (!v->is_boolean()) return kindError(p, key, "true or false");
  out = v->get<bool>();
  return {};
}

// Takes a whole number in either JSON spelling: 30 and 30.0 both give 30, while 30.5 and
// 3000000000 fall through to the error at the end.
Error readInt(const Persistor& p, const ojson& doc, const char* key, int& out) {
  const ojson* v = Find(doc, key);
  if (!v || v->is_null()) return {};
  if (v->is_number_integer()) {
    auto n = v->get<std::int64_t>();
    if (n >= INT32_MIN && n <= INT32_MAX) {
      out = static_cast<int>(n);
      return {};
    }
  } else if (v->is_number_float()) {
    double d = v->get<double>();
    // The range is tested before the cast, because converting a double that does not fit an int is
    // undefined. For 30.5, floor gives 30, the comparison fails and the value is refused.
    if (std::isfinite(d) && d == std::floor(d) && d >= INT32_MIN && d <= INT32_MAX) {
      out = static_cast<int>(d);
      return {};
    }
  }
  return kindError(p, key, "a whole number");
}

// Stops at the first bad value, which can leave data partly filled. Callers therefore decode into
// a local record and move it over data_ once the whole document has passed. Keys not named here
// are ignored and stay in doc.
Error decode(const Persistor& p, const ojson& doc, KestrixConfigData& data) {
  if (!doc.is_object()) return Error(fileName(p) + " does not hold a JSON object");
  Error err;
  // An Error tests true when it holds a failure, so each of these lines assigns the result and
  // leaves at once if reading failed.
  if ((err = readText(p, doc, "CLIInfoEndpoint", data.CLIInfoEndpoint))) return err;
  if ((err = readText(p, doc, "CLIDownloadPage", data.CLIDownloadPage))) return err;
  if ((err = readText(p, doc, "CLILatestVersion", data.CLILatestVersion))) return err;
  if ((err = readText(p, doc, "MinCLIVersion", data.MinCLIVersion))) return err;
  if ((err = readText(p, doc, "MinRecommendedCLIVersion", data.MinRecommendedCLIVersion))) return err;
  if (const ojson* repos = Find(doc, "PluginRepos"); repos && !repos->is_null()) {
    if (!repos->is_array()) return kindError(p, "PluginRepos", "a list");
    // Entries are appended, so data has to arrive with an empty list. One bad entry refuses the
    // whole document.
    for (const auto& r : *repos) {
      if (!r.is_object()) return kindError(p, "PluginRepos", "a list of objects");
      models::PluginRepo repo;
      if ((err = readText(p, r, "Name", repo.Name))) return err;
      if ((err = readText(p, r, "URL", repo.URL))) return err;
      data.PluginRepos.push_back(std::move(repo));
    }
  }
  if ((err = readText(p, doc, "Locale", data.Locale))) return err;
  if ((err = readText(p, doc, "Trace", data.Trace))) return err;
  if ((err = readText(p, doc, "ColorEnabled", data.ColorEnabled))) return err;
  if ((err = readInt(p, doc, "HTTPTimeout", data.HTTPTimeout))) return err;
  if ((err = readBool(p, doc, "CheckCLIVersionDisabled", data.CheckCLIVersionDisabled))) return err;
  if ((err = readBool(p, doc, "UsageStatsDisabled", data.UsageStatsDisabled))) return err;
  return {};
}

// Writes the record into the document it was read from, so that keys the
// record does not know stay as the host tool wrote them.
void encode(const KestrixConfigData& data, ojson& doc) {
  if (!doc.is_object()) doc = ojson::object();
  // Slot reuses a key that differs only in case, so a file with "locale" keeps that spelling and
  // gains no second "Locale". In an empty document the keys appear in the order of these lines.
  Slot(doc, "CLIInfoEndpoint") = data.CLIInfoEndpoint;
  Slot(doc, "CLIDownloadPage") = data.CLIDownloadPage;
  Slot(doc, "CLILatestVersion") = data.CLILatestVersion;
  Slot(doc, "MinCLIVersion") = data.MinCLIVersion;
  Slot(doc, "MinRecommendedCLIVersion") = data.MinRecommendedCLIVersion;
  // The list is built anew from the record, which is how a removed repository also leaves the
  // file. With no repositories an empty list is written.
  ojson repos = ojson::array();
  // nlohmann turns a list of pairs that each start with a text into an object, so an entry gets
  // the two keys "Name" and "URL".
  for (const auto& r : data.PluginRepos) repos.push_back(ojson{{"Name", r.Name}, {"URL", r.URL}});
  Slot(doc, "PluginRepos") = std::move(repos);
  Slot(doc, "Locale") = data.Locale;
  Slot(doc, "Trace") = data.Trace;
  Slot(doc, "ColorEnabled") = data.ColorEnabled;
  Slot(doc, "HTTPTimeout") = data.HTTPTimeout;
  Slot(doc, "CheckCLIVersionDisabled") = data.CheckCLIVersionDisabled;
  Slot(doc, "UsageStatsDisabled") = data.UsageStatsDisabled;
}

// Stands in when no Cloud Foundry file could be located: reads as empty,
// refuses to save.
class NoFilePersistor : public Persistor {
 public:
  // The NotExist code matters: the inherited Update takes it as an empty document, runs the change
  // and then fails in Save, so the caller gets an error and not a silent loss.
  Error Load(nlohmann::json&) override { return Error("no Cloud Foundry configuration file", Error::Code::NotExist); }
  Error Save(const nlohmann::json&) override { return Error("no Cloud Foundry configuration file to save to"); }
  bool IsNotExist(const Error& err) const override { return err.code() == Error::Code::NotExist; }
};

// Locks are taken in one order, mutex_ and then loadMutex_. Host getters return copies, so a
// caller holds no reference into the cache once the lock is released.
class configRepository : public ReadWriter {
 public:
  // Leaves the host file alone until the first host read or write. hostPersistor must not be null,
  // since load uses it unchecked.
  configRepository(std::shared_ptr<Persistor> cfPersistor, std::shared_ptr<Persistor> hostPersistor,
                   ErrorHandler handler)
      : persistor_(std::move(hostPersistor)),
        handler_(std::move(handler)),
        cf_(std::make_shared<cf_config::CFConfig>(cfPersistor, handler_)),
        cfPersistor_(std::move(cfPersistor)) {}

  // Cloud Foundry values.
  std::string APIEndpoint() override { return cf()->APIEndpoint(); }
  std::string APIVersion() override { return cf()->APIVersion(); }
  std::string AccessToken() override { return cf()->AccessToken(); }
  std::string AuthenticationEndpoint() override { return cf()->AuthenticationEndpoint(); }
  std::string DopplerEndpoint() override { return cf()->DopplerEndpoint(); }
  std::string LoggregatorEndpoint() override { return cf()->LoggregatorEndpoint(); }
  std::string RefreshToken() override { return cf()->RefreshToken(); }
  std::string RoutingAPIEndpoint() override { return cf()->RoutingAPIEndpoint(); }
  std::string SSHOAuthClient() override { return cf()->SSHOAuthClient(); }
  std::string UaaEndpoint() override { return cf()->UaaEndpoint(); }
  std::string UserEmail() override { return cf()->UserEmail(); }
  std::string UserGUID() override { return cf()->UserGUID(); }
  std::string Username() override { return cf()->Username(); }
  bool HasAPIEndpoint() override { return cf()->HasAPIEndpoint(); }
  bool HasOrganization() override { return cf()->HasOrganization(); }
  bool HasSpace() override { return cf()->HasSpace(); }
  bool IsLoggedIn() override { return cf()->IsLoggedIn(); }
  bool IsSSLDisabled() override { return cf()->IsSSLDisabled(); }
  models::OrganizationFields OrganizationFields() override { return cf()->OrganizationFields(); }
  models::SpaceFields SpaceFields() override { return cf()->SpaceFields(); }

  void SetAPIEndpoint(const std::string& v) override { cf()->SetAPIEndpoint(v); }
  void SetAPIVersion(const std::string& v) override { cf()->SetAPIVersion(v); }
  void SetAccessToken(const std::string& v) override { cf()->SetAccessToken(v); }
  void SetAuthenticationEndpoint(const std::string& v) override { cf()->SetAuthenticationEndpoint(v); }
  void SetDopplerEndpoint(const std::string& v) override { cf()->SetDopplerEndpoint(v); }
  void SetLoggregatorEndpoint(const std::string& v) override { cf()->SetLoggregatorEndpoint(v); }
  void SetRefreshToken(const std::string& v) override { cf()->SetRefreshToken(v); }
  // Passes both tokens on in one call, where the inherited version would call two setters.
  void SetTokens(const std::string& access, const std::string& refresh) override { cf()->SetTokens(access, refresh); }
  void SetRoutingAPIEndpoint(const std::string& v) override { cf()->SetRoutingAPIEndpoint(v); }
  void SetSSHOauthClient(const std::string& v) override { cf()->SetSSHOAuthClient(v); }
  void SetUaaEndpoint(const std::string& v) override { cf()->SetUaaEndpoint(v); }
  void SetSSLDisabled(bool v) override { cf()->SetSSLDisabled(v); }
  void SetOrganizationFields(const models::OrganizationFields& v) override { cf()->SetOrganizationFields(v); }
  void SetSpaceFields(const models::SpaceFields& v) override { cf()->SetSpaceFields(v); }

  void ReloadCFConfig() override {
    // A call still running on the old CFConfig holds its own shared_ptr from cf(), so the swap
    // does not destroy the object under it.
    std::unique_lock lock(mutex_);
    cf_ = std::make_shared<cf_config::CFConfig>(cfPersistor_, handler_);
  }

  // Host file values.
  std::string CLIDownloadPage() override {
    // The default is chosen while reading and is not stored. A file with an empty value therefore
    // follows whatever address the running build was given.
    std::string v = read([](const KestrixConfigData& d) { return d.CLIDownloadPage; });
    return v.empty() ? DefaultCLIDownloadPage() : v;
  }
  std::string CLIInfoEndpoint() override {
    std::string v = read([](const KestrixConfigData& d) { return d.CLIInfoEndpoint; });
    return v.empty() ? DefaultCLIInfoEndpoint() : v;
  }
  std::string CLILatestVersion() override {
    return read([](const KestrixConfigData& d) { return d.CLILatestVersion; });
  }
  bool CheckCLIVersionDisabled() override {
    return read([](const KestrixConfigData& d) { return d.CheckCLIVersionDisabled; });
  }
  std::string ColorEnabled() override {
    return read([](const KestrixConfigData& d) { return d.ColorEnabled; });
  }
  int HTTPTimeout() override {
    return read([](const KestrixConfigData& d) { return d.HTTPTimeout; });
  }
  std::string Locale() override {
    return read([](const KestrixConfigData& d) { return d.Locale; });
  }
  std::string MinCLIVersion() override {
    return read([](const KestrixConfigData& d) { return d.MinCLIVersion; });
  }
  std::string MinRecommendedCLIVersion() override {
    return read([](const KestrixConfigData& d) { return d.MinRecommendedCLIVersion; });
  }
  std::vector<models::PluginRepo> PluginRepos() override {
    return read([](const KestrixConfigData& d) { return d.PluginRepos; });
  }
  std::string Trace() override {
    return read([](const KestrixConfigData& d) { return d.Trace; });
  }
  bool UsageStatsDisabled() override {
    return read([](const KestrixConfigData& d) { return d.UsageStatsDisabled; });
  }
  std::pair<models::PluginRepo, bool> PluginRepo(const std::string& name) override {
    // PluginRepos returns a copy, so the search runs without the lock. Asking for "kestrix" finds
    // an entry named "Kestrix".
    for (const auto& repo : PluginRepos()) {
      if (EqualFold(repo.Name, name)) return {repo, true};
    }
    return {models::PluginRepo{}, false};
  }

  // Derived from the Cloud Foundry endpoint at each call, so it follows SetAPIEndpoint with
  // nothing to keep in step.
  std::string Domain() override { return DomainOf(APIEndpoint()); }

  bool IsMinCLIVersion(const std::string& version) override {
    std::string minimum = MinCLIVersion();
    if (minimum.empty()) return true;
    auto given = semver::Parse(version);
    auto least = semver::Parse(minimum);
    if (!given || !least) return false;
    // Zero counts as enough, so a version equal to the minimum passes.
    return semver::Compare(*given, *least) >= 0;
  }

  void SetCLIDownloadPage(const std::string& v) override {
    // Capturing by reference works here and in the setters below because write is done with the
    // function before it returns.
    write([&](KestrixConfigData& d) { d.CLIDownloadPage = v; });
  }
  void SetCLIInfoEndpoint(const std::string& v) override {
    write([&](KestrixConfigData& d) { d.CLIInfoEndpoint = v; });
  }
  void SetCLILatestVersion(const std::string& v) override {
    write([&](KestrixConfigData& d) { d.CLILatestVersion = v; });
  }
  void SetCheckCLIVersionDisabled(bool v) override {
    write([&](KestrixConfigData& d) { d.CheckCLIVersionDisabled = v; });
  }
  void SetColorEnabled(const std::string& v) override {
    write([&](KestrixConfigData& d) { d.ColorEnabled = v; });
  }
  void SetHTTPTimeout(int v) override {
    write([&](KestrixConfigData& d) { d.HTTPTimeout = v; });
  }
  void SetLocale(const std::string& v) override {
    write([&](KestrixConfigData& d) { d.Locale = v; });
  }
  void SetMinCLIVersion(const std::string& v) override {
    write([&](KestrixConfigData& d) { d.MinCLIVersion = v; });
  }
  void SetMinRecommendedCLIVersion(const std::string& v) override {
    write([&](KestrixConfigData& d) { d.MinRecommendedCLIVersion = v; });
  }
  void SetTrace(const std::string& v) override {
    write([&](KestrixConfigData& d) { d.Trace = v; });
  }
  void SetUsageStatsDisabled(bool v) override {
    write([&](KestrixConfigData& d) { d.UsageStatsDisabled = v; });
  }
  void SetPluginRepo(const models::PluginRepo& repo) override {
    write([&](KestrixConfigData& d) { d.PluginRepos.push_back(repo); });
  }
  void UnSetPluginRepo(const std::string& name) override {
    // Without a match the list stays as it is, but the file is still written.
    write([&](KestrixConfigData& d) {
      for (auto it = d.PluginRepos.begin(); it != d.PluginRepos.end(); ++it) {
        if (EqualFold(it->Name, name)) {
          d.PluginRepos.erase(it);
          // Leaving at once is needed: erase invalidates the iterator that the loop would go on to
          // advance.
          return;
        }
      }
    });
  }

 private:
  // Copies the pointer under the shared lock and lets the lock go before the caller uses it, so
  // work inside CFConfig does not hold up host settings.
  std::shared_ptr<cf_config::CFConfig> cf() {
    std::shared_lock lock(mutex_);
    return cf_;
  }

  // Runs once; a handler that throws leaves it to be tried again. The
  // handler may end the command by throwing, so this is a plain lock and not
  // std::call_once: nothing may unwind through the C library's once routine,
  // which the statically linked C++ runtime of the shipped program cannot
  // cross.
  void load() {
    // Readers come here with just a shared lock on mutex_, so several can arrive together. This
    // second lock lets one of them fill data_ while the others wait and then find loaded_ set.
    std::lock_guard<std::mutex> guard(loadMutex_);
    if (loaded_) return;
    ojson doc;
    Error err = persistor_->LoadOrdered(doc);
    if (err && persistor_->IsNotExist(err)) {
      // Starting from a new record matters when a throwing handler causes a second try: without it
      // the default repository would be listed twice.
      data_ = KestrixConfigData{};
      data_.PluginRepos.push_back(models::PluginRepo{"Kestrix", DefaultPluginRepoURL()});
      raw_ = ojson::object();
      encode(data_, raw_);
      // A failed save is reported but does not take the defaults back. If the handler returns, the
      // object carries on with them in memory.
      if (Error saveErr = persistor_->SaveOrdered(raw_)) handler_(saveErr);
      loaded_ = true;
      return;
    }
    if (!err) {
      // A local record keeps data_ untouched when decoding fails halfway.
      KestrixConfigData data;
      err = decode(*persistor_, doc, data);
      if (!err) {
        data_ = std::move(data);
        raw_ = std::move(doc);
        loaded_ = true;
        return;
      }
    }
    // Never save over a file that could not be read.
    loadFailed_ = true;
    // If the handler returns, the file is not tried again: getters answer from data_ with its zero
    // values, and write refuses because loadFailed_ is set.
    handler_(err);
    loaded_ = true;
  }

  // Runs f on the cached record under the shared lock, loading the file first if needed. The
  // getters' functions return by value, so the copy is made before the lock is released.
  template <class F>
  auto read(F f) -> std::invoke_result_t<F, const KestrixConfigData&> {
    std::shared_lock lock(mutex_);
    load();
    return f(data_);
  }

  // Holds the exclusive lock for the whole change, file work included. load comes first, so that a
  // missing file gets its defaults and an unreadable one is known before the update starts.
  template <class F>
  void write(F f) {
    std::unique_lock lock(mutex_);
    load();
    if (loadFailed_) {
      handler_(Error("not saving " + fileName(*persistor_) + ": it could not be read"));
      return;
    }
    // The change is applied to the file as it is now, so that a setting
    // another process saved since our read is kept.
    Error err = persistor_->UpdateOrdered([&](ojson& fresh) {
      if (fresh.is_null()) fresh = ojson::object();
      KestrixConfigData data;
      // If the file was damaged after our first read, the error returned here makes UpdateOrdered
      // stop before it saves.
      if (Error decodeErr = decode(*persistor_, fresh, data)) return decodeErr;
      f(data);
      encode(data, fresh);
      // The cache takes over the fresh record as a whole. If another process has set Locale to
      // "de_DE" and we now set Trace, both the document and data_ end up with both values.
      data_ = std::move(data);
      raw_ = fresh;
      return Error();
    });
    if (err) {
      f(data_);  // the change stays in memory
      encode(data_, raw_);
      handler_(err);
    }
  }

  KestrixConfigData data_;
  // The whole document, including keys that KestrixConfigData has no member for.
  ojson raw_ = ojson::object();
  std::shared_ptr<Persistor> persistor_;
  std::mutex loadMutex_;
  bool loaded_ = false;
  std::shared_mutex mutex_;
  // Members are built in declaration order, so handler_ must stand before cf_, which is given it.
  // cf_ in turn must stand before cfPersistor_, which moves from the constructor argument that cf_
  // still needs.
  ErrorHandler handler_;
  std::shared_ptr<cf_config::CFConfig> cf_;
  std::shared_ptr<Persistor> cfPersistor_;
  bool loadFailed_ = false;
};

// A scheme is a letter followed by letters, digits, "+", "-" or ".": "https" passes, "1http" and
// "a_b" do not. The casts are needed because the character functions are undefined for negative
// values.
bool validScheme(const std::string& s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

// The text comes from a macro that the build must define. The static inside the function is made
// on the first call and stays, so the returned reference can be kept.
const std::string& DefaultPluginRepoURL() {
  static const std::string value = KX_DEFAULT_PLUGIN_REPO_URL;
  return value;
}
const std::string& DefaultCLIInfoEndpoint() {
  static const std::string value = KX_DEFAULT_CLI_INFO_ENDPOINT;
  return value;
}
const std::string& DefaultCLIDownloadPage() {
  static const std::string value = KX_DEFAULT_CLI_DOWNLOAD_PAGE;
  return value;
}

std::string DomainOf(const std::string& endpoint) {
  if (endpoint.empty()) return "";
  std::string rest;
  auto sep = endpoint.find("://");
  if (sep != std::string::npos) {
    if (!validScheme(endpoint.substr(0, sep))) return "";
    rest = endpoint.substr(sep + 3);
  } else if (endpoint.rfind("//", 0) == 0) {
    rest = endpoint.substr(2);
  } else {
    return "";  // a bare path has no host
  }
  // The path, query and fragment are cut off before the "@" search, so that an "@" in a path is
  // not taken for the end of a user part.
  std::string host = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  for (char c : host) {
    // The cast makes bytes from 0x80 up count as large and not negative, so they pass. A blank or
    // control character empties the result.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return "";
  }
  auto dot = host.find('.');
  // The second test keeps a host that ends at its first dot: "api." is returned whole and not as
  // an empty text.
  if (dot != std::string::npos && dot + 1 < host.size()) return host.substr(dot + 1);
  return host;
}

std::shared_ptr<ReadWriter> NewCoreConfigFromPersistor(std::shared_ptr<Persistor> cfPersistor,
                                                       std::shared_ptr<Persistor> hostPersistor, ErrorHandler handler) {
  // The repository calls its handler unchecked, and calling an empty std::function throws, so a
  // missing one is replaced by one that does nothing.
  if (!handler) handler = [](const Error&) {};
  if (!cfPersistor) cfPersistor = std::make_shared<NoFilePersistor>();
  return std::make_shared<configRepository>(std::move(cfPersistor), std::move(hostPersistor), std::move(handler));
}

std::shared_ptr<ReadWriter> NewCoreConfigFromPath(const std::string& cfPath, const std::string& hostPath,
                                                  ErrorHandler handler) {
  return NewCoreConfigFromPersistor(std::make_shared<DiskPersistor>(cfPath), std::make_shared<DiskPersistor>(hostPath),
                                    std::move(handler));
}

std::shared_ptr<ReadWriter> NewCoreConfig(ErrorHandler handler) {
  auto cfPath = cf_config::ConfigFilePath();
  std::shared_ptr<Persistor> cfPersistor;
  // The handler can still be empty here, hence the test. After a failure cfPersistor stays null,
  // which selects the NoFilePersistor, and the host settings remain usable.
  if (cfPath.err) {
    if (handler) handler(cfPath.err);
  } else {
    cfPersistor = std::make_shared<DiskPersistor>(cfPath.value);
  }
  return NewCoreConfigFromPersistor(
      std::move(cfPersistor), std::make_shared<DiskPersistor>(config_helpers::ConfigFilePath()), std::move(handler));
}

}  // namespace kestrix::configuration::core_config
