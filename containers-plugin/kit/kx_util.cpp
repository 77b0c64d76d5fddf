/*
 * Helpers shared by the commands: environment switches and debug lines, paths under the home
 * directory, address splitting, small file and list utilities, and two sources of configuration.
 * The command-line tool's own config.json is read into a Config by a decoder that tolerates bad
 * members, and problems there become warnings rather than ending the command. The plugin's store
 * keeps the registry host, which is derived from the service host when the store has none. Debug
 * output depends on a global that stays false until InitSwitches has run, so that call belongs
 * before the first line worth tracing.
 */
#include "containers-plugin/kit/kx_util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

#include "containers-plugin/i18n/i18n.hpp"
#include "containers-plugin/kit/json_fields.hpp"
#include "containers-plugin/core/kx_plugin.hpp"
#include "kestrix-cli-sdk/kestrix/configuration/config_helpers/helpers.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"
#include "kestrix-cli-sdk/kestrix/trace/trace.hpp"
#include "kestrix-cli-sdk/plugin/plugin_context.hpp"

namespace vc {

bool debugValue = false;
bool vcDev = false;

namespace {

constexpr const char* kSeparator = "/";

// Searching backwards from position 0 can match only at the start, so a prefix found further along
// is left alone.
void stripPrefix(std::string& text, const std::string& prefix) {
  if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
}

std::string systemError(const std::string& op, const std::string& path, int errnum) {
  return op + " " + path + ": " + std::strerror(errnum);
}

// Decoding keeps going past a member of the wrong kind, so the record is
// filled as far as it can be; the first such problem is reported.
class Decoder {
 public:
  // Stays empty while every member fits; DecodeCFConfig returns it as its verdict.
  kestrix::Error first;

  // An absent or null member leaves out untouched, so the caller's earlier value survives. The
  // where argument is the dotted path of the enclosing object and serves only the error message.
  void text(const nlohmann::json& obj, const char* key, std::string& out, const std::string& where) {
    const nlohmann::json* v = member(obj, key);
    if (v == nullptr) return;
    if (v->is_string()) {
      out = v->get<std::string>();
    } else {
      fail(where + key, "string", *v);
    }
  }

  void integer(const nlohmann::json& obj, const char* key, std::int64_t& out, const std::string& where) {
    const nlohmann::json* v = member(obj, key);
    if (v == nullptr) return;
    if (v->is_number_integer()) {
      // The parser keeps non-negative numbers as unsigned, so 9223372036854775808 would turn
      // negative when read as a signed 64-bit value; it is reported instead and out keeps its
      // value. A number written with a fraction, such as 3.0, is not an integer and takes the
      // branch below.
      if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        fail(where + key, "integer", *v);
        return;
      }
      out = v->get<std::int64_t>();
    } else {
      fail(where + key, "integer", *v);
    }
  }

  void boolean(const nlohmann::json& obj, const char* key, bool& out, const std::string& where) {
    const nlohmann::json* v = member(obj, key);
    if (v == nullptr) return;
    if (v->is_boolean()) {
      out = v->get<bool>();
    } else {
      fail(where + key, "boolean", *v);
    }
  }

  // The object under key, or nullptr when absent, null or of another kind.
  const nlohmann::json* object(const nlohmann::json& obj, const char* key, const std::string& where) {
    const nlohmann::json* v = member(obj, key);
    if (v == nullptr) return nullptr;
    if (!v->is_object()) {
      fail(where + key, "object", *v);
      return nullptr;
    }
    return v;
  }

  const nlohmann::json* array(const nlohmann::json& obj, const char* key, const std::string& where) {
    const nlohmann::json* v = member(obj, key);
    if (v == nullptr) return nullptr;
    if (!v->is_array()) {
      fail(where + key, "array", *v);
      return nullptr;
    }
    return v;
  }

  // Later problems are dropped, so the message names the first one in the order DecodeCFConfig
  // asks for members, not in the order of the text. A string for memory_limit is reported as field
  // OrganizationFields.QuotaDefinition.memory_limit.
  void fail(const std::string& key, const char* wanted, const nlohmann::json& got) {
    if (first) return;
    first = kestrix::Error("json: cannot decode " + std::string(got.type_name()) + " into " + wanted + " field " + key);
  }

 private:
  // A null member counts as absent.
  static const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
    const nlohmann::json* v = fields::member(obj, key);
    return v == nullptr || v->is_null() ? nullptr : v;
  }
};

}  // namespace

// Matches whole spellings only: "tRUE", "yes" and the empty string all count as off, as does an
// unset variable, which arrives as null.
bool SwitchOn(const char* value) {
  if (value == nullptr) return false;
  static const char* const kOn[] = {"1", "t", "T", "TRUE", "true", "True"};
  for (const char* on : kOn) {
    if (std::strcmp(value, on) == 0) return true;
  }
  return false;
}

bool GetDefaultDebugValue() { return SwitchOn(std::getenv("KESTRIX_TRACE")); }

bool GetDevValue() { return SwitchOn(std::getenv("VC_DEV")); }

// Reads the environment once; a variable changed afterwards has no effect on the two globals until
// this runs again.
void InitSwitches() {
  debugValue = GetDefaultDebugValue();
  vcDev = GetDevValue();
}

std::string getHome() { return kestrix::configuration::config_helpers::UserHomeDir(); }

// Host "h:8443" with space "s" gives .vcx/certs/h:8443/s under the home directory. The port stays
// in the directory name, while the scheme is dropped because its slashes would add path levels.
// With host and space both empty the result is the certs directory itself, ending in a slash.
std::string getCertHome(const std::string& host, const std::string& space) {
  std::string h = host;
  stripPrefix(h, "https://");
  stripPrefix(h, "http://");
  std::string tail;
  if (!h.empty() || !space.empty()) tail = h + kSeparator + space;
  std::string result = getHome() + kSeparator + ".vcx" + kSeparator + "certs" + kSeparator + tail;
  DebugLog("cert_home", {result});
  return result;
}

std::string getDockerHome() { return getHome() + kSeparator + ".vcx"; }

UrlParts UrlParsing(const std::string& url) {
  UrlParts parts;
  std::string rest = url;
  if (url.rfind("http", 0) == 0) {
    parts.url = url;
    // The scheme must go before the search for a colon, or an address without a port would be
    // split at the scheme's own colon.
    stripPrefix(rest, "https://");
    stripPrefix(rest, "http://");
  } else {
    parts.url = "https://" + url;
  }
  auto colon = rest.rfind(':');
  if (colon != std::string::npos) {
    auto slash = rest.find('/', colon + 1);
    parts.port = rest.substr(colon + 1, slash == std::string::npos ? std::string::npos : slash - colon - 1);
    parts.host = rest.substr(0, colon);
  } else {
    parts.host = rest;
  }
  DebugLog("url:", {parts.url});
  DebugLog("host:", {parts.host});
  DebugLog("port:", {parts.port});
  return parts;
}

void DebugLog(const std::string& label, const std::vector<std::string>& values) {
  DebugLogWhen(debugValue, label, values);
}

// Takes the switch as an argument so a caller can decide by something other than debugValue.
// Values are joined with single spaces into one log line.
void DebugLogWhen(bool on, const std::string& label, const std::vector<std::string>& values) {
  if (!on) return;
  std::string line = label;
  for (const auto& v : values) {
    line += ' ';
    line += v;
  }
  kestrix::trace::Logger().Println(line);
}

void commandFail() {
  kestrix::terminal::StdUI().Failed(T("Command failed"));
  // Failed never returns; this holds the promise even for a UI that did.
  kestrix::terminal::PanicQuietly();
}

// Returns only when err is empty; otherwise Failed ends the command with its message, so code
// after a call may rely on success.
void check(const kestrix::Error& err) {
  if (err) kestrix::terminal::StdUI().Failed(err.message());
}

// Answers true for directories too, and follows symbolic links, so a link whose target is gone
// counts as not existing. A path that cannot be examined, for instance for lack of permission, is
// also false.
bool fileExistingCheck(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A file already there is emptied but keeps its permissions, since the mode applies only on
// creation. The descriptor is closed at once; callers open the path again to write.
void createFile(const std::string& path) {
  // New files are private: what goes into them later may be a key.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    check(kestrix::Error(systemError("open", path, errno)));
    return;
  }
  ::close(fd);
}

// Text without a match comes back unchanged. An empty from matches at position 0, so to is then
// put in front.
std::string replaceFirst(const std::string& text, const std::string& from, const std::string& to) {
  auto pos = text.find(from);
  if (pos == std::string::npos) return text;
  return text.substr(0, pos) + to + text.substr(pos + from.size());
}

// Gives the index of the first match, or -1, so test the result against -1 or 0 and not as a truth
// value: a match at the front is 0.
int stringInSlice(const std::string& s, const std::vector<std::string>& list) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] == s) return static_cast<int>(i);
  }
  return -1;
}

int intInSlice(int n, const std::vector<int>& list) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] == n) return static_cast<int>(i);
  }
  return -1;
}

// Fills cfg in place and may return an error with cfg partly filled: one bad member does not stop
// the others. Only text that does not parse, or whose top level is neither an object nor null,
// leaves cfg untouched. A top-level null counts as an empty configuration and is no error.
kestrix::Error DecodeCFConfig(const std::string& text, Config& cfg) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // Not only malformed text: a number past a double's range is refused too.
    return kestrix::Error(e.what());
  }
  if (doc.is_null()) return {};
  if (!doc.is_object()) {
    return kestrix::Error("json: cannot decode " + std::string(doc.type_name()) + " into the configuration record");
  }

  Decoder d;
  d.integer(doc, "ConfigVersion", cfg.ConfigVersion, "");
  d.text(doc, "Target", cfg.Target, "");
  d.text(doc, "ApiVersion", cfg.ApiVersion, "");
  d.text(doc, "AuthorizationEndpoint", cfg.AuthorizationEndpoint, "");
  d.text(doc, "LoggregatorEndPoint", cfg.LoggregatorEndpoint, "");
  d.text(doc, "DopplerEndPoint", cfg.DopplerEndpoint, "");
  d.text(doc, "UaaEndpoint", cfg.UaaEndpoint, "");
  d.text(doc, "AccessToken", cfg.AccessToken, "");
  d.text(doc, "SSHOAuthClient", cfg.SSHOAuthClient, "");
  d.text(doc, "RefreshToken", cfg.RefreshToken, "");

  if (const auto* org = d.object(doc, "OrganizationFields", "")) {
    const std::string w = "OrganizationFields.";
    d.text(*org, "Guid", cfg.OrganizationFields.GUID, w);
    d.text(*org, "Name", cfg.OrganizationFields.Name, w);
    if (const auto* q = d.object(*org, "QuotaDefinition", w)) {
      const std::string wq = w + "QuotaDefinition.";
      auto& quota = cfg.OrganizationFields.Quotadefinition;
      d.text(*q, "guid", quota.GUID, wq);
      d.text(*q, "name", quota.Name, wq);
      d.integer(*q, "memory_limit", quota.MemoryLimit, wq);
      d.integer(*q, "instance_memory_limit", quota.InstanceMemoryLimit, wq);
      d.integer(*q, "total_routes", quota.TotalRoutes, wq);
      d.integer(*q, "total_services", quota.TotalServices, wq);
      d.boolean(*q, "non_basic_services_allowed", quota.NonBasicServicesAllowed, wq);
    }
  }
  if (const auto* space = d.object(doc, "SpaceFields", "")) {
    const std::string w = "SpaceFields.";
    d.text(*space, "Guid", cfg.Spacefields.GUID, w);
    d.text(*space, "Name", cfg.Spacefields.Name, w);
    d.boolean(*space, "AllowSSH", cfg.Spacefields.AllowSSH, w);
  }
  d.boolean(doc, "SSLDisabled", cfg.SslDisabled, "");
  d.integer(doc, "AsyncTimeout", cfg.AsyncTimeout, "");
  d.text(doc, "Trace", cfg.Trace, "");
  d.text(doc, "ColorEnabled", cfg.ColorEnabled, "");
  d.text(doc, "Locale", cfg.Locale, "");
  if (const auto* repos = d.array(doc, "PluginRepos", "")) {
    for (const auto& item : *repos) {
      // An element that is not an object still adds an empty record, so positions match the list
      // in the file: [null, {"Name":"a"}] gives two entries, the second named "a". Null passes
      // silently, other kinds are reported.
      if (!item.is_object()) {
        if (!item.is_null()) d.fail("PluginRepos", "object", item);
        cfg.PluginRepos.emplace_back();
        continue;
      }
      CFPluginRepo repo;
      d.text(item, "Name", repo.Name, "PluginRepos.");
      d.text(item, "Url", repo.URL, "PluginRepos.");
      cfg.PluginRepos.push_back(std::move(repo));
    }
  }
  d.text(doc, "MinCliVersion", cfg.MinCliVersion, "");
  d.text(doc, "MinRecommendedCliVersion", cfg.MinRecommendedCliVersion, "");
  return d.first;
}

// Never fails the command: a file that cannot be opened or read gives a warning and an empty
// record, and a decoding problem gives a warning with whatever could be filled.
Config GetCFConfig() {
  Config cfg;
  const std::string path = getHome() + "/.cf/config.json";
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    kestrix::terminal::StdUI().Warn(systemError("open", path, errno));
    return cfg;
  }
  std::string text;
  char chunk[8192];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  const bool failed = std::ferror(f) != 0;
  // Saved before fclose, which may set errno itself and so replace the reason for the failed read.
  const int readErrno = errno;
  std::fclose(f);
  if (failed) {
    kestrix::terminal::StdUI().Warn(systemError("read", path, readErrno));
    return cfg;
  }
  if (auto err = DecodeCFConfig(text, cfg)) kestrix::terminal::StdUI().Warn(err.message());
  return cfg;
}

// Swaps the service's leading name for the registry's: "containers-api.eu.test" becomes
// "registry.eu.test", while "eu.test" becomes "registry.eu.test" by gaining a label. The scheme
// and anything from the first slash on are dropped, but a port is kept.
std::string derivedRegistryHost(const std::string& serviceHost) {
  std::string host = serviceHost;
  stripPrefix(host, "https://");
  stripPrefix(host, "http://");
  host = host.substr(0, host.find('/'));
  const std::string service = "containers-api";
  if (host.rfind(service, 0) == 0) return "registry" + host.substr(service.size());
  return "registry." + host;
}

void setConfig(kestrix::plugin::PluginContext* context, const std::string& regHost) {
  if (context == nullptr) return;
  auto& store = context->PluginConfig();
  const std::pair<const char*, std::string> settings[] = {
      {"docker_path", "docker"}, {"os_tenant", ""},     {"cf_path", "cf"},   {"os_user", ""},
      {"api_key", ""},           {"reg_host", regHost}, {"prog_name", "vc"},
  };
  // A failed write only costs the saved registry address; getConfig derives it again.
  for (const auto& [key, value] : settings) (void)store.Set(key, value);
}

// Prefers the host that setConfig saved. A read error, an empty saved value or a null context all
// fall back to deriving it from vxsHost. The second value is the raw text of KESTRIX_TRACE in the
// first case, possibly empty, and the fixed text "false" in the fallback, where the environment is
// not consulted.
std::pair<std::string, std::string> getConfig(kestrix::plugin::PluginContext* context, const std::string& vxsHost) {
  if (context != nullptr) {
    auto reg = context->PluginConfig().GetString("reg_host");
    if (!reg.err && !reg.value.empty()) {
      const char* trace = std::getenv("KESTRIX_TRACE");
      return {reg.value, trace != nullptr ? trace : ""};
    }
  }
  return {derivedRegistryHost(vxsHost), "false"};
}

// The vc:: is needed here and below: inside the class the plain name finds the member, which hides
// the free function.
void MultiCmd::setConfig(const std::string& regHost) { vc::setConfig(context, regHost); }

std::pair<std::string, std::string> MultiCmd::getConfig() { return vc::getConfig(context, vxsHost); }

}  // namespace vc
