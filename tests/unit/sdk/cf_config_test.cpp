/*
 * Exercises the Cloud Foundry side of the core configuration against real files in a temporary
 * home. A test usually writes .cf/config.json, builds a CfRepo on that home, then reads through
 * the getters or changes values through the setters, which save without a separate call. Errors
 * reach a handler that collects their messages, so a test can count them. Further tests cover
 * decoding the user from the access token and finding the file through CF_HOME.
 */
#include <gtest/gtest.h>

#include "kestrix-cli-sdk/kestrix/configuration/cf_config/cf_config.hpp"
#include "kestrix-cli-sdk/kestrix/configuration/core_config/config_repository.hpp"
#include "temp_home.hpp"

namespace {

namespace core = kestrix::configuration::core_config;
namespace cf = kestrix::configuration::cf_config;
using nlohmann::ordered_json;
using sdk_test::ReadAll;
using sdk_test::WriteAll;

// Encodes base64url without padding. Bytes are shifted into buf and taken out six bits at a time,
// highest first; bits counts those not yet written. For "{}" (0x7B 0x7D) the groups are 30, 55 and
// a padded 52, giving "e30". Old bits are left in buf, since the mask with 63 picks only the
// wanted six and unsigned overflow is well defined.
std::string b64url(const std::string& in) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned buf = 0;
  int bits = 0;
  for (unsigned char c : in) {
    buf = (buf << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(abc[(buf >> bits) & 63]);
    }
  }
  // One leftover byte leaves 2 bits and two leave 4; they move to the top of a last group filled
  // with zeros. A multiple of three leaves none.
  if (bits > 0) out.push_back(abc[(buf << (6 - bits)) & 63]);
  return out;
}

// Builds the "bearer header.claims.signature" form that the repository stores. The signature is a
// fixed text that does not depend on the claims, so tests can vary the claims freely.
std::string jwt(const std::string& claims) {
  return "bearer " + b64url(R"({"alg":"RS256"})") + "." + b64url(claims) + ".c2lnbmF0dXJl";
}

// The handler captures this, so a CfRepo must stay where it was built: a copy or move would still
// report into the first object. Members are destroyed in reverse order, so repo goes before the
// errors vector its handler writes to.
struct CfRepo {
  explicit CfRepo(const std::string& home) : cfFile(home + "/.cf/config.json") {
    repo = core::NewCoreConfigFromPath(cfFile, home + "/.kestrix/config.json",
                                       [this](const kestrix::Error& e) { errors.push_back(e.message()); });
  }
  std::string cfFile;
  std::vector<std::string> errors;
  std::shared_ptr<core::ReadWriter> repo;
};

// Mixes keys the repository models with extra ones at several depths, such as custom_quota_key,
// OrgExtra, SpaceExtra and NestedUnknown. The saving test depends on those extras, and the reading
// test on the empty AccessToken.
const char* kCfFile = R"({
  "ConfigVersion": 3,
  "Target": "https://api.cf.example.com",
  "APIVersion": "2.100.0",
  "AuthorizationEndpoint": "https://login.cf.example.com",
  "DopplerEndPoint": "wss://doppler.cf.example.com:443",
  "UaaEndpoint": "https://uaa.cf.example.com",
  "RoutingAPIEndpoint": "https://api.cf.example.com/routing",
  "AccessToken": "",
  "RefreshToken": "refresh-1",
  "SSHOAuthClient": "ssh-proxy",
  "OrganizationFields": {
    "GUID": "org-guid",
    "Name": "my-org",
    "QuotaDefinition": {"name": "default", "memory_limit": 10240, "instance_memory_limit": -1,
                        "total_routes": 1000, "total_services": 100, "non_basic_services_allowed": true,
                        "app_instance_limit": 25, "custom_quota_key": "keep"},
    "OrgExtra": 1
  },
  "SpaceFields": {"GUID": "space-guid", "Name": "dev", "AllowSSH": true, "SpaceExtra": [1, 2]},
  "SSLDisabled": false,
  "AsyncTimeout": 0,
  "Trace": "",
  "ColorEnabled": "",
  "Locale": "",
  "PluginRepos": [{"Name": "CF-Community", "URL": "https://plugins.cf.example.com"}],
  "MinCLIVersion": "6.23.0",
  "UAAOAuthClient": "cf",
  "UAAGrantType": "",
  "CFOnK8s": {"Enabled": false, "AuthInfo": ""},
  "NestedUnknown": {"a": {"b": [1, {"c": null}]}}
})";

TEST(CFConfig, ReadsModelledKeys) {
  sdk_test::TempHome home;
  WriteAll(home.path() + "/.cf/config.json", kCfFile);
  CfRepo r(home.path());
  EXPECT_EQ(r.repo->APIEndpoint(), "https://api.cf.example.com");
  EXPECT_EQ(r.repo->APIVersion(), "2.100.0");  // keys match regardless of case
  EXPECT_EQ(r.repo->AuthenticationEndpoint(), "https://login.cf.example.com");
  EXPECT_EQ(r.repo->DopplerEndpoint(), "wss://doppler.cf.example.com:443");
  EXPECT_EQ(r.repo->UaaEndpoint(), "https://uaa.cf.example.com");
  EXPECT_EQ(r.repo->RoutingAPIEndpoint(), "https://api.cf.example.com/routing");
  EXPECT_EQ(r.repo->RefreshToken(), "refresh-1");
  EXPECT_EQ(r.repo->SSHOAuthClient(), "ssh-proxy");
  auto org = r.repo->OrganizationFields();
  EXPECT_EQ(org.GUID, "org-guid");
  EXPECT_EQ(org.Name, "my-org");
  EXPECT_EQ(org.QuotaDefinition.MemoryLimitInMB, 10240);
  // A negative limit must come through unchanged, not be clamped to zero or taken as missing.
  EXPECT_EQ(org.QuotaDefinition.InstanceMemoryLimitInMB, -1);
  EXPECT_EQ(org.QuotaDefinition.RoutesLimit, 1000);
  EXPECT_TRUE(org.QuotaDefinition.NonBasicServicesAllowed);
  EXPECT_EQ(org.QuotaDefinition.AppInstanceLimit, 25);
  auto space = r.repo->SpaceFields();
  EXPECT_EQ(space.GUID, "space-guid");
  EXPECT_EQ(space.Name, "dev");
  EXPECT_TRUE(space.AllowSSH);
  EXPECT_TRUE(r.repo->HasAPIEndpoint());
  EXPECT_TRUE(r.repo->HasOrganization());
  EXPECT_TRUE(r.repo->HasSpace());
  EXPECT_FALSE(r.repo->IsSSLDisabled());
  // An empty access token: not logged in, no user.
  EXPECT_FALSE(r.repo->IsLoggedIn());
  EXPECT_EQ(r.repo->Username(), "");
  EXPECT_TRUE(r.errors.empty());
}

// Every key of the original document, at any depth, as a path.
void collectPaths(const ordered_json& v, const std::string& prefix, std::vector<std::string>& out) {
  // Paths are in JSON pointer form, and keys are added unescaped, so a fixture key must not
  // contain "/" or "~".
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      out.push_back(prefix + "/" + it.key());
      collectPaths(it.value(), prefix + "/" + it.key(), out);
    }
  } else if (v.is_array()) {
    // An array element adds no path itself, only the keys inside it. NestedUnknown therefore
    // yields "/NestedUnknown/a/b" and "/NestedUnknown/a/b/1/c", but nothing for the number at
    // index 0.
    for (std::size_t i = 0; i < v.size(); ++i) collectPaths(v[i], prefix + "/" + std::to_string(i), out);
  }
}

TEST(CFConfig, SavingKeepsEveryKeyItDoesNotModel) {
  sdk_test::TempHome home;
  WriteAll(home.path() + "/.cf/config.json", kCfFile);
  auto original = ordered_json::parse(kCfFile);
  CfRepo r(home.path());
  std::string token = jwt(R"({"user_name":"ann","user_id":"u-1","email":"ann@example.com"})");
  r.repo->SetAccessToken(token);
  // Writing back the value just read looks like a no-op, but it sends the organization through its
  // typed record, where a key the record lacks could get lost.
  r.repo->SetOrganizationFields(r.repo->OrganizationFields());
  r.repo->SetSpaceFields({"space-2", "prod", false});
  // The streamed message is evaluated only on failure, when errors holds at least one entry, so
  // errors[0] is in range.
  ASSERT_TRUE(r.errors.empty()) << r.errors[0];

  auto saved = ordered_json::parse(ReadAll(r.cfFile));
  std::vector<std::string> paths;
  collectPaths(original, "", paths);
  // Only the presence of each path is checked, because the setters above changed some of the
  // values.
  for (const auto& p : paths) {
    EXPECT_TRUE(saved.contains(ordered_json::json_pointer(p))) << "lost " << p;
  }
  EXPECT_EQ(saved["AccessToken"], token);
  EXPECT_EQ(saved["NestedUnknown"], original["NestedUnknown"]);
  EXPECT_EQ(saved["CFOnK8s"], original["CFOnK8s"]);
  EXPECT_EQ(saved["OrganizationFields"]["QuotaDefinition"]["custom_quota_key"], "keep");
  EXPECT_EQ(saved["SpaceFields"]["GUID"], "space-2");  // the file's own spelling is kept
  EXPECT_FALSE(saved["SpaceFields"].contains("Guid"));
  EXPECT_EQ(saved["SpaceFields"]["SpaceExtra"], original["SpaceFields"]["SpaceExtra"]);
  // Order of the top-level keys is the file's.
  auto oi = original.begin();
  // Stops at the shorter of the two, so keys that saving adds after the original ones are allowed;
  // one inserted earlier would shift the rest and fail.
  for (auto si = saved.begin(); si != saved.end() && oi != original.end(); ++si, ++oi) EXPECT_EQ(si.key(), oi.key());
  EXPECT_EQ(sdk_test::ModeOf(r.cfFile), 0600u);

  // A fresh repository reads what was saved.
  CfRepo again(home.path());
  EXPECT_TRUE(again.repo->IsLoggedIn());
  EXPECT_EQ(again.repo->Username(), "ann");
  EXPECT_EQ(again.repo->SpaceFields().Name, "prod");
}

// Claims come from the middle part of the token, and a claim that is absent reads as an empty
// string. Malformed tokens also give empty claims: text without the three parts, a middle part
// outside the base64url alphabet ("!!!"), or JSON that is an array instead of an object.
TEST(CFConfig, DerivesUserFromTokenClaims) {
  struct Case {
    std::string token;
    const char* user;
    const char* guid;
    const char* email;
  };
  std::vector<Case> cases{
      {jwt(R"({"user_name":"ann","user_id":"u-1","email":"ann@example.com"})"), "ann", "u-1", "ann@example.com"},
      {jwt(R"({"user_name":"bob"})"), "bob", "", ""},
      {jwt(R"({"user_name":"ünï","email":"x@y"})"), "ünï", "", "x@y"},
      {"bearer not-a-jwt", "", "", ""},
      {"bearer a.!!!.c", "", "", ""},
      {"bearer " + b64url("{}") + "." + b64url("[1]") + ".s", "", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    auto claims = cf::DecodeAccessToken(c.token);
    EXPECT_EQ(claims.UserName, c.user) << c.token;
    EXPECT_EQ(claims.UserGUID, c.guid) << c.token;
    EXPECT_EQ(claims.Email, c.email) << c.token;
  }
  sdk_test::TempHome home;
  CfRepo r(home.path());
  // Setting the token is enough to log in; the user getters answer from its claims with no
  // separate user setter.
  r.repo->SetAccessToken(cases[0].token);
  EXPECT_TRUE(r.repo->IsLoggedIn());
  EXPECT_EQ(r.repo->UserGUID(), "u-1");
  EXPECT_EQ(r.repo->UserEmail(), "ann@example.com");
}

// A file that does not exist counts as an empty configuration, not as an error, so the handler
// must stay silent.
TEST(CFConfig, MissingFileReadsEmpty) {
  sdk_test::TempHome home;
  CfRepo r(home.path());
  EXPECT_FALSE(r.repo->IsLoggedIn());
  EXPECT_FALSE(r.repo->HasAPIEndpoint());
  EXPECT_FALSE(r.repo->HasOrganization());
  EXPECT_FALSE(r.repo->HasSpace());
  EXPECT_EQ(r.repo->APIEndpoint(), "");
  EXPECT_TRUE(r.errors.empty());
  // The first save creates it.
  r.repo->SetAPIEndpoint("https://api.x.example");
  EXPECT_EQ(ordered_json::parse(ReadAll(r.cfFile))["Target"], "https://api.x.example");
}

TEST(CFConfig, NotJsonGoesToHandlerAndIsNeverSavedOver) {
  sdk_test::TempHome home;
  // The JSON stops after the colon, so parsing fails.
  WriteAll(home.path() + "/.cf/config.json", "{\"Target\": ");
  CfRepo r(home.path());
  EXPECT_EQ(r.repo->APIEndpoint(), "");
  ASSERT_EQ(r.errors.size(), 1u);
  // The failed load also blocks saving: the setter reports a second error and leaves the broken
  // file byte for byte as it was, so the user can still repair it.
  r.repo->SetAccessToken("bearer x");
  EXPECT_EQ(r.errors.size(), 2u);
  EXPECT_EQ(ReadAll(r.cfFile), "{\"Target\": ");
}

TEST(CFConfig, ReloadReadsTheFileAgain) {
  sdk_test::TempHome home;
  WriteAll(home.path() + "/.cf/config.json", R"({"Target": "https://api.one.example"})");
  CfRepo r(home.path());
  EXPECT_EQ(r.repo->APIEndpoint(), "https://api.one.example");
  WriteAll(home.path() + "/.cf/config.json", R"({"Target": "https://api.two.example"})");
  // The first read is cached, so a change made on disk by someone else stays unseen until
  // ReloadCFConfig.
  EXPECT_EQ(r.repo->APIEndpoint(), "https://api.one.example");
  r.repo->ReloadCFConfig();
  EXPECT_EQ(r.repo->APIEndpoint(), "https://api.two.example");
}

TEST(CFConfig, FileLocation) {
  sdk_test::TempHome home;
  auto path = cf::ConfigFilePath();
  ASSERT_FALSE(path.err);
  EXPECT_EQ(path.value, home.path() + "/.cf/config.json");

  std::string cfHome = home.path() + "/cfhome";
  // The folder named by CF_HOME has to exist, while the config file inside it need not.
  std::filesystem::create_directories(cfHome);
  {
    sdk_test::ScopedEnv env("CF_HOME", cfHome.c_str());
    EXPECT_EQ(cf::ConfigFilePath().value, cfHome + "/.cf/config.json");
  }
  std::string missing = home.path() + "/no-such-folder";
  sdk_test::ScopedEnv env("CF_HOME", missing.c_str());
  auto bad = cf::ConfigFilePath();
  ASSERT_TRUE(bad.err);
  EXPECT_EQ(bad.err.message(), "Error locating CF_HOME folder '" + missing + "'");

  // NewCoreConfig hands that error to its handler and reads as logged out.
  std::vector<std::string> errors;
  // The location error is raised while the repository is being built, so it is counted before any
  // getter runs. The returned repository is still usable. The handler refers to the local errors
  // vector, which is declared first and so outlives repo.
  auto repo = core::NewCoreConfig([&](const kestrix::Error& e) { errors.push_back(e.message()); });
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Error locating CF_HOME folder '" + missing + "'");
  EXPECT_FALSE(repo->IsLoggedIn());
}

TEST(CFConfig, NewCoreConfigUsesCfHome) {
  sdk_test::TempHome home;
  std::string cfHome = home.path() + "/cfhome";
  WriteAll(cfHome + "/.cf/config.json", R"({"Target": "https://api.home.example"})");
  sdk_test::ScopedEnv env("CF_HOME", cfHome.c_str());
  // FAIL returns only from the handler, not from the test, so the endpoint check below runs either
  // way.
  auto repo = core::NewCoreConfig([](const kestrix::Error& e) { FAIL() << e.message(); });
  EXPECT_EQ(repo->APIEndpoint(), "https://api.home.example");
}

}  // namespace
