// The configuration files: the host's own, the Cloud Foundry CLI's and a
// plugin's settings. Whatever a file holds, reading gives values or an error
// value; a file that could not be read is never saved over; a save after a
// read keeps every key the file had, in its order, changing only the values
// the change names; and reading what was saved gives the values read before,
// with the change applied.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestrix-cli-sdk/common/abort/abort.hpp"
#include "kestrix-cli-sdk/kestrix/configuration/core_config/config_repository.hpp"
#include "kestrix-cli-sdk/kestrix/configuration/persistor.hpp"
#include "kestrix-cli-sdk/plugin/plugin_config.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

namespace core = kestrix::configuration::core_config;
using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// A token whose claims name a user: user_name "fuzz", user_id "u-1", email "fuzz@example.org".
const char* const kAccessToken =
    "bearer eyJhbGciOiJub25lIn0.eyJ1c2VyX25hbWUiOiJmdXp6IiwidXNlcl9pZCI6InUtMSIsImVtYWlsIjoiZnV6ekBleGFtcGxlLm9yZyJ9."
    "c2ln";

// Folds the ASCII letters A to Z only, so "Trace" equals "tRACE" in any locale, while bytes
// outside that range must match exactly. The length test first keeps b[i] in range.
bool equalFold(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The key a reader takes for name: the exact one, else the first that
// differs only in letter case; empty when there is none.
std::string keyFor(const Ordered& obj, const std::string& name) {
  if (!obj.is_object()) return "";
  // An exact match wins even when a variant stands earlier: with "trace" before "Trace" in the
  // file, the name "Trace" gives "Trace".
  if (obj.contains(name)) return name;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (equalFold(it.key(), name)) return it.key();
  }
  return "";
}

// With exceptions turned off, malformed text gives a discarded value, which is neither an object
// nor null. The ordered type keeps the keys as the file lists them, and keepsKeys depends on that.
Ordered parseOrdered(const std::string& text) { return Ordered::parse(text, nullptr, false); }

// Every key of before is in after, in the same order; those a change may
// write (changed) may hold other values, every other one holds the same.
void keepsKeys(const Ordered& before, const Ordered& after, const std::vector<std::string>& changed) {
  FUZZ_CHECK(after.is_object());
  if (!before.is_object()) return;
  // Names are resolved to the spelling the file uses, so a file holding "trace" may have the value
  // of that key changed when "Trace" is listed.
  std::vector<std::string> written;
  for (const auto& name : changed) written.push_back(keyFor(before, name));
  // Only keys that were there before are collected, so a save may add new ones anywhere: before a,
  // b and after a, x, b gives a, b, which passes.
  std::vector<std::string> order;
  for (auto it = after.begin(); it != after.end(); ++it) {
    if (before.contains(it.key())) order.push_back(it.key());
  }
  std::size_t at = 0;
  for (auto it = before.begin(); it != before.end(); ++it, ++at) {
    FUZZ_CHECK(after.contains(it.key()));
    FUZZ_CHECK(at < order.size() && order[at] == it.key());
    bool mayChange = false;
    for (const auto& w : written) mayChange = mayChange || w == it.key();
    // Being listed as changed excuses a key from this comparison only; its presence and its place
    // were already checked above.
    if (!mayChange) FUZZ_CHECK(after[it.key()] == it.value());
  }
}

// ------------------------------------------------------------ host file

struct HostValues {
  // The defaulted comparison covers every member, so a value lost or altered between two readings
  // shows up in a single test.
  std::string infoEndpoint, downloadPage, latest, minVersion, minRecommended, locale, trace, color;
  std::vector<std::pair<std::string, std::string>> repos;
  int timeout = 0;
  bool checkDisabled = false, statsDisabled = false;
  bool operator==(const HostValues&) const = default;
};

HostValues readHost(core::ReadWriter& r) {
  // The values are matched to the members by position. The first eight are all strings, so
  // swapping two of them would still compile; keep this list in the order of the declarations.
  HostValues v{r.CLIInfoEndpoint(),
               r.CLIDownloadPage(),
               r.CLILatestVersion(),
               r.MinCLIVersion(),
               r.MinRecommendedCLIVersion(),
               r.Locale(),
               r.Trace(),
               r.ColorEnabled(),
               {},
               r.HTTPTimeout(),
               r.CheckCLIVersionDisabled(),
               r.UsageStatsDisabled()};
  for (const auto& repo : r.PluginRepos()) v.repos.emplace_back(repo.Name, repo.URL);
  return v;
}

void hostFile(const std::string& input) {
  const std::string path = fuzz::writeScratch("host.json", input);
  const std::string cfPath = std::string(fuzz::scratchDir()) + "/unused-cf.json";
  std::vector<std::string> errors;
  // Both repositories opened below report into the same list, so the last check speaks for the
  // first one and for the reopened one.
  auto handler = [&errors](const kestrix::Error& e) { errors.push_back(e.message()); };
  auto repo = core::NewCoreConfigFromPath(cfPath, path, handler);
  const HostValues before = readHost(*repo);
  // The list is looked at only after a full reading, so an error counts whether opening or reading
  // reported it. The setter is then called on purpose, to show that the file stays the same byte
  // for byte.
  if (!errors.empty()) {
    repo->SetTrace("fuzz");
    FUZZ_CHECK(fuzz::readFile(path) == input);
    return;
  }
  const Ordered original = parseOrdered(input);
  FUZZ_CHECK(original.is_object());

  HostValues want = before;
  // The new value must differ from the stored one, or a save that wrote nothing would pass: "fuzz"
  // becomes "fuzz-2", anything else becomes "fuzz".
  want.trace = before.trace == "fuzz" ? "fuzz-2" : "fuzz";
  repo->SetTrace(want.trace);
  FUZZ_CHECK(errors.empty());
  // All the settings that readHost reads may be written in another form here; that their values
  // survive is checked by the reopened repository below.
  keepsKeys(original, parseOrdered(fuzz::readFile(path)),
            {"CLIInfoEndpoint", "CLIDownloadPage", "CLILatestVersion", "MinCLIVersion", "MinRecommendedCLIVersion",
             "PluginRepos", "Locale", "Trace", "ColorEnabled", "HTTPTimeout", "CheckCLIVersionDisabled",
             "UsageStatsDisabled"});

  // A fresh repository has to take its values from the file, so the comparison does not rest on
  // what the first one holds in memory.
  auto again = core::NewCoreConfigFromPath(cfPath, path, handler);
  FUZZ_CHECK(readHost(*again) == want);
  FUZZ_CHECK(errors.empty());
}

// ------------------------------------------------------ Cloud Foundry file

struct CFValues {
  // Members that cfFile does not change, such as the quota figures, are read as well, to show that
  // saving tokens and a space leaves them alone.
  std::string target, apiVersion, auth, loggregator, doppler, uaa, routing, access, refresh, sshClient;
  std::string user, userGuid, email;
  std::string orgGuid, orgName, quotaGuid, quotaName;
  std::int64_t memory = 0, instanceMemory = 0;
  int routes = 0, services = 0, appInstances = 0;
  bool nonBasic = false;
  std::string spaceGuid, spaceName;
  bool allowSsh = false, sslDisabled = false;
  bool operator==(const CFValues&) const = default;
};

CFValues readCF(core::ReadWriter& r) {
  CFValues v;
  v.target = r.APIEndpoint(), v.apiVersion = r.APIVersion(), v.auth = r.AuthenticationEndpoint();
  v.loggregator = r.LoggregatorEndpoint(), v.doppler = r.DopplerEndpoint(), v.uaa = r.UaaEndpoint();
  v.routing = r.RoutingAPIEndpoint(), v.access = r.AccessToken(), v.refresh = r.RefreshToken();
  v.sshClient = r.SSHOAuthClient(), v.user = r.Username(), v.userGuid = r.UserGUID(), v.email = r.UserEmail();
  const auto org = r.OrganizationFields();
  v.orgGuid = org.GUID, v.orgName = org.Name, v.quotaGuid = org.QuotaDefinition.GUID;
  v.quotaName = org.QuotaDefinition.Name, v.memory = org.QuotaDefinition.MemoryLimitInMB;
  v.instanceMemory = org.QuotaDefinition.InstanceMemoryLimitInMB, v.routes = org.QuotaDefinition.RoutesLimit;
  v.services = org.QuotaDefinition.ServicesLimit, v.appInstances = org.QuotaDefinition.AppInstanceLimit;
  v.nonBasic = org.QuotaDefinition.NonBasicServicesAllowed;
  const auto space = r.SpaceFields();
  v.spaceGuid = space.GUID, v.spaceName = space.Name, v.allowSsh = space.AllowSSH;
  v.sslDisabled = r.IsSSLDisabled();
  return v;
}

void cfFile(const std::string& input) {
  const std::string path = fuzz::writeScratch("cf.json", input);
  const std::string hostPath = std::string(fuzz::scratchDir()) + "/unused-host.json";
  std::vector<std::string> errors;
  auto handler = [&errors](const kestrix::Error& e) { errors.push_back(e.message()); };
  auto repo = core::NewCoreConfigFromPath(path, hostPath, handler);
  const CFValues before = readCF(*repo);

  const Ordered original = parseOrdered(input);

  if (!errors.empty()) {
    repo->SetAPIVersion("fuzz");
    FUZZ_CHECK(fuzz::readFile(path) == input);
    return;
  }
  // Unlike the host file, a file holding just null is accepted here. It has no keys to keep, so
  // keepsKeys then asks only that the saved file is an object.
  FUZZ_CHECK(original.is_object() || original.is_null());

  CFValues want = before;
  want.access = kAccessToken, want.refresh = before.refresh == "r" ? "r2" : "r";
  // No setter is called for these three: they must follow from the claims inside the new access
  // token.
  want.user = "fuzz", want.userGuid = "u-1", want.email = "fuzz@example.org";
  // Appending "+" and flipping the flag make name and SSH setting differ from the old ones,
  // whatever the input held.
  want.spaceGuid = "space-guid", want.spaceName = before.spaceName + "+", want.allowSsh = !before.allowSsh;
  // These are two separate changes, and the second must not undo the first: the reopened
  // repository is compared with both applied.
  repo->SetTokens(want.access, want.refresh);
  repo->SetSpaceFields({want.spaceGuid, want.spaceName, want.allowSsh});
  FUZZ_CHECK(errors.empty());

  const Ordered saved = parseOrdered(fuzz::readFile(path));
  keepsKeys(original, saved, {"AccessToken", "RefreshToken", "SpaceFields"});
  // The space record is merged into what the file holds: its other members stay.
  if (const std::string key = keyFor(original, "SpaceFields"); !key.empty() && original[key].is_object()) {
    // The check above lets the whole space record differ, so its members need a check of their
    // own. It uses the key as the file spelled it, which must still be there.
    FUZZ_CHECK(saved.contains(key));
    keepsKeys(original[key], saved[key], {"Guid", "Name", "AllowSSH"});
  }

  auto again = core::NewCoreConfigFromPath(path, hostPath, handler);
  FUZZ_CHECK(readCF(*again) == want);
  FUZZ_CHECK(errors.empty());
}

// --------------------------------------------------------- plugin settings

void pluginSettings(const std::string& input) {
  const std::string path = fuzz::writeScratch("settings.json", input);
  // Each call builds a new store on a new persistor for the same path, so the second store shares
  // no object with the first.
  auto open = [&path] {
    return kestrix::plugin::NewPluginConfig(std::make_shared<kestrix::configuration::DiskPersistor>(path));
  };
  auto store = open();
  Json before;
  try {
    auto all = store->Get("");
    FUZZ_CHECK(!all.err);
    before = all.value;
  } catch (const kestrix::Abort&) {
    // A file that is no JSON object ends the command, and is left as it was.
    try {
      (void)store->Set("reg_host", "registry.fuzz.example");
    } catch (const kestrix::Abort&) {
    }
    // Set may return or abort in this case, and both are accepted; what counts is that the bytes
    // on disk are still the input.
    FUZZ_CHECK(fuzz::readFile(path) == input);
    return;
  }
  FUZZ_CHECK(before.is_object());

  Json want = before;
  want["reg_host"] = "registry.fuzz.example";
  FUZZ_CHECK(!store->Set("reg_host", "registry.fuzz.example"));
  // This type does not compare key order, so only keys and values count here. Any difference
  // besides reg_host fails, and so does a saved file that cannot be parsed.
  FUZZ_CHECK(Json::parse(fuzz::readFile(path), nullptr, false) == want);
  auto again = open();
  FUZZ_CHECK(again->Get("").value == want);
}

}  // namespace

// Runs the same bytes through all three kinds of file. HOME is redirected first, before any
// repository or store is opened. Each check starts by writing its own scratch file anew, so what
// an earlier input saved there does not carry over.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::usePrivateHome();
  const std::string input(reinterpret_cast<const char*>(data), size);
  hostFile(input);
  cfFile(input);
  pluginSettings(input);
  return 0;
}
