/*
 * Answers questions about the Cloud Foundry settings from a JSON document held in memory, and
 * saves changes to it through a Persistor. The first getter or setter call loads the document;
 * later ones reuse it under the same mutex. Setters funnel into setValues, which puts the changed
 * keys onto a freshly read copy of the file and keeps that copy as the new document. Errors are
 * collected under the lock and handed to the handler after it is released. The user's name, id and
 * email are not stored keys of their own but are decoded from the access token on each call.
 */
#include "kestrix-cli-sdk/kestrix/configuration/cf_config/cf_config.hpp"

#include <cmath>
#include <cstdlib>
#include <sys/stat.h>

#include "kestrix-cli-sdk/kestrix/configuration/config_helpers/helpers.hpp"
#include "kestrix-cli-sdk/kestrix/configuration/json_keys.hpp"
#include "kestrix-cli-sdk/common/json_bounded/json_bounded.hpp"

namespace kestrix::configuration::cf_config {
namespace {

using ojson = nlohmann::ordered_json;

using json_keys::Erase;
using json_keys::Find;
using json_keys::Slot;

// Writes a record's members into what the file holds, keeping the members
// the record does not know; a null member is removed.
void merge(ojson& target, const ojson& value) {
  // A target of any other type is replaced by an empty object, so its old value is dropped before
  // the members go in.
  if (!target.is_object()) target = ojson::object();
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (it.value().is_null()) {
      Erase(target, it.key());
    } else if (it.value().is_object()) {
      // Objects go in member by member at every depth, so a nested record keeps its unknown
      // members too. Arrays and plain values take the other branch and are replaced whole.
      merge(Slot(target, it.key()), it.value());
    } else {
      Slot(target, it.key()) = it.value();
    }
  }
}

// A missing key and a value of the wrong type both read as the empty text; boolOf and intOf treat
// them alike, with false and 0.
std::string textOf(const ojson* v) { return v && v->is_string() ? v->get<std::string>() : ""; }

// The file named, so that the user knows which one to mend.
Error notAnObject(const Persistor& p) {
  std::string where = "the Cloud Foundry configuration file";
  // Only a persistor on disk has a path to name; any other gets the general words.
  if (auto* disk = dynamic_cast<const DiskPersistor*>(&p)) where = disk->filePath();
  return Error(where + " does not hold a JSON object");
}

bool boolOf(const ojson* v) { return v && v->is_boolean() && v->get<bool>(); }

std::int64_t intOf(const ojson* v) {
  if (!v) return 0;
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_float()) {
    double d = v->get<double>();
    // A float counts only when it is whole and within what int64 holds (up to about 9.22e18),
    // since casting a larger one is undefined. 1024.0 gives 1024, while 1.5 gives 0.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
  }
  return 0;
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-' || c == '+') return 62;
  if (c == '_' || c == '/') return 63;
  return -1;
}

// Base64url, padding optional (the standard alphabet is accepted as well).
bool base64UrlDecode(const std::string& in, std::string& out) {
  std::string s = in;
  while (!s.empty() && s.back() == '=') s.pop_back();
  // Four characters carry three bytes, and a remainder of two or three carries one or two. A
  // single one left over has just 6 bits, less than a byte, so no valid text has that length. The
  // padding must be gone before this count.
  if (s.size() % 4 == 1) return false;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : s) {
    int v = base64Value(c);
    if (v < 0) return false;
    // Only the lowest `bits` bits are still to be written; older ones move up and fall off the
    // unsigned value. For "TWFu", T is 19 and W is 22: the buffer is 19*64+22 = 1238 with 12 bits,
    // and 1238 >> 4 is 77, the letter M, leaving 4 bits for the next round. Bits left at the end
    // are dropped.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return true;
}

}  // namespace

Result<std::string> ConfigFilePath() {
  Result<std::string> result;
  const char* cfHome = std::getenv("CF_HOME");
  std::string base;
  // An empty CF_HOME counts as unset and falls back to the user's home folder.
  if (cfHome && *cfHome) {
    struct stat st {};
    if (::stat(cfHome, &st) != 0 || !S_ISDIR(st.st_mode)) {
      result.err = Error("Error locating CF_HOME folder '" + std::string(cfHome) + "'");
      return result;
    }
    base = cfHome;
  } else {
    base = config_helpers::UserHomeDir();
  }
  // Only the CF_HOME folder itself was checked; .cf and config.json may still be missing, which
  // ensureLoaded takes as an empty configuration.
  result.value = config_helpers::JoinPath(config_helpers::JoinPath(base, ".cf"), "config.json");
  return result;
}

TokenClaims DecodeAccessToken(const std::string& accessToken) {
  TokenClaims claims;
  std::string token = accessToken;
  // Drops the scheme word, "bearer a.b.c" becoming "a.b.c"; a token stored without one is used as
  // it is.
  auto blank = token.find(' ');
  if (blank != std::string::npos) token = token.substr(blank + 1);
  auto first = token.find('.');
  if (first == std::string::npos) return claims;
  auto second = token.find('.', first + 1);
  // Exactly two dots are required, since a JWT is header, payload and signature; only the middle
  // part is decoded.
  if (second == std::string::npos || token.find('.', second + 1) != std::string::npos) return claims;
  std::string payload;
  if (!base64UrlDecode(token.substr(first + 1, second - first - 1), payload)) return claims;
  nlohmann::json doc = json_bounded::Parse(payload);
  if (!doc.is_object()) return claims;
  // Each claim is looked up on its own, so one that is missing or not a string stays empty without
  // losing the others.
  auto claim = [&](const char* name) {
    auto it = doc.find(name);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  claims.UserName = claim("user_name");
  claims.UserGUID = claim("user_id");
  claims.Email = claim("email");
  return claims;
}

CFConfig::CFConfig(std::shared_ptr<Persistor> persistor, ErrorHandler handler)
    : persistor_(std::move(persistor)), handler_(std::move(handler)) {}

Error CFConfig::ensureLoaded() {
  if (loaded_) return {};
  // Set before the attempt, so a failed load is not repeated and its error is returned once. Later
  // calls get no error and work on the empty document; loadFailed_ is what still tells setValues
  // about the failure.
  loaded_ = true;
  if (!persistor_) {
    // No file could be located (already reported): empty values, no saves.
    loadFailed_ = true;
    return {};
  }
  ojson doc;
  Error err = persistor_->LoadOrdered(doc);
  if (err) {
    doc_ = ojson::object();
    // A missing file is no failure: loadFailed_ stays false, so the first save may go ahead.
    if (persistor_->IsNotExist(err)) return {};
    loadFailed_ = true;
    return err;
  }
  if (doc.is_null()) doc = ojson::object();
  if (!doc.is_object()) {
    // doc_ keeps its initial empty object here, so getters answer with empty values while saving
    // stays barred.
    loadFailed_ = true;
    return notAnObject(*persistor_);
  }
  doc_ = std::move(doc);
  return {};
}

std::string CFConfig::text(const char* key) {
  Error err;
  std::string value;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    err = ensureLoaded();
    value = textOf(Find(doc_, key));
  }
  // Called outside the lock because the mutex is not recursive: a handler that asks this object
  // anything would otherwise deadlock. The other getters and setValues keep the same order.
  if (err && handler_) handler_(err);
  return value;
}

void CFConfig::setValue(const char* key, nlohmann::ordered_json value) { setValues({{key, std::move(value)}}); }

// Makes all the given changes in one update, so related keys change together. Object values are
// merged into the stored ones, other values replace them.
void CFConfig::setValues(std::vector<std::pair<const char*, nlohmann::ordered_json>> values) {
  // Kept as one function because the same changes go onto the file's fresh content or, when saving
  // fails, onto doc_.
  auto apply = [&](ojson& doc) {
    for (const auto& [key, value] : values) {
      if (value.is_object()) {
        merge(Slot(doc, key), value);
      } else {
        Slot(doc, key) = value;
      }
    }
  };
  Error err;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    err = ensureLoaded();
    // When this very call ran the failing load, err already holds that error; this message is for
    // the calls after it. It also covers a null persistor, which must not reach the update below.
    // In neither case is the change applied to doc_.
    if (!err && loadFailed_) {
      err = Error("the Cloud Foundry configuration was not saved: its file could not be read");
    } else if (!err) {
      // Our keys onto the file as it is now: another process's changes since
      // our read are kept, not reverted.
      err = persistor_->UpdateOrdered([&](ojson& fresh) {
        if (fresh.is_null()) fresh = ojson::object();
        // The file may have changed since it was loaded, so its shape is checked again before
        // anything is applied.
        if (!fresh.is_object()) return notAnObject(*persistor_);
        apply(fresh);
        // Taken after the changes, so later getters also see what other processes have written.
        doc_ = fresh;
        return Error();
      });
      // Harmless if the callback had already set doc_, as applying the same values twice gives the
      // same result.
      if (err) apply(doc_);  // the change stays in memory
    }
  }
  if (err && handler_) handler_(err);
}

// The key spellings are not uniform: "LoggregatorEndPoint" and "DopplerEndPoint" have a capital P,
// "UaaEndpoint" has not. Each getter must use the same text as its setter further down.
std::string CFConfig::APIEndpoint() { return text("Target"); }
std::string CFConfig::APIVersion() { return text("ApiVersion"); }
std::string CFConfig::AuthenticationEndpoint() { return text("AuthorizationEndpoint"); }
std::string CFConfig::LoggregatorEndpoint() { return text("LoggregatorEndPoint"); }
std::string CFConfig::DopplerEndpoint() { return text("DopplerEndPoint"); }
std::string CFConfig::UaaEndpoint() { return text("UaaEndpoint"); }
std::string CFConfig::RoutingAPIEndpoint() { return text("RoutingAPIEndpoint"); }
std::string CFConfig::AccessToken() { return text("AccessToken"); }
std::string CFConfig::RefreshToken() { return text("RefreshToken"); }
std::string CFConfig::SSHOAuthClient() { return text("SSHOAuthClient"); }

// Reads the whole record under one lock, so its fields belong to one state of the document. The
// organization's own keys are capitalized ("Guid") while the quota's are lower case ("guid"). A
// missing record leaves the model's defaults.
models::OrganizationFields CFConfig::OrganizationFields() {
  Error err;
  models::OrganizationFields org;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    err = ensureLoaded();
    if (const ojson* o = Find(doc_, "OrganizationFields")) {
      org.GUID = textOf(Find(*o, "Guid"));
      org.Name = textOf(Find(*o, "Name"));
      if (const ojson* q = Find(*o, "QuotaDefinition")) {
        org.QuotaDefinition.GUID = textOf(Find(*q, "guid"));
        org.QuotaDefinition.Name = textOf(Find(*q, "name"));
        org.QuotaDefinition.MemoryLimitInMB = intOf(Find(*q, "memory_limit"));
        org.QuotaDefinition.InstanceMemoryLimitInMB = intOf(Find(*q, "instance_memory_limit"));
        org.QuotaDefinition.RoutesLimit = static_cast<int>(intOf(Find(*q, "total_routes")));
        org.QuotaDefinition.ServicesLimit = static_cast<int>(intOf(Find(*q, "total_services")));
        org.QuotaDefinition.NonBasicServicesAllowed = boolOf(Find(*q, "non_basic_services_allowed"));
        org.QuotaDefinition.AppInstanceLimit = static_cast<int>(intOf(Find(*q, "app_instance_limit")));
      }
    }
  }
  if (err && handler_) handler_(err);
  return org;
}

models::SpaceFields CFConfig::SpaceFields() {
  Error err;
  models::SpaceFields space;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    err = ensureLoaded();
    if (const ojson* s = Find(doc_, "SpaceFields")) {
      space.GUID = textOf(Find(*s, "Guid"));
      space.Name = textOf(Find(*s, "Name"));
      space.AllowSSH = boolOf(Find(*s, "AllowSSH"));
    }
  }
  if (err && handler_) handler_(err);
  return space;
}

// Anything but a stored true reads as false, a failed load included.
bool CFConfig::IsSSLDisabled() {
  Error err;
  bool value = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    err = ensureLoaded();
    value = boolOf(Find(doc_, "SSLDisabled"));
  }
  if (err && handler_) handler_(err);
  return value;
}

// Nothing is cached: each call decodes the current token, so a new token shows at once, and an
// unreadable one gives empty text.
std::string CFConfig::Username() { return DecodeAccessToken(AccessToken()).UserName; }
std::string CFConfig::UserGUID() { return DecodeAccessToken(AccessToken()).UserGUID; }
std::string CFConfig::UserEmail() { return DecodeAccessToken(AccessToken()).Email; }

// Tells only that a token is stored; its form and expiry are not looked at.
bool CFConfig::IsLoggedIn() { return !AccessToken().empty(); }
bool CFConfig::HasAPIEndpoint() { return !APIEndpoint().empty(); }
// An empty GUID means none is chosen, so saving a record with an empty GUID through the setter
// clears the choice. HasSpace works the same way.
bool CFConfig::HasOrganization() { return !OrganizationFields().GUID.empty(); }
bool CFConfig::HasSpace() { return !SpaceFields().GUID.empty(); }

// Each setter is an update of the file of its own; values that must change together belong in one
// setValues call, as SetTokens does.
void CFConfig::SetAPIEndpoint(const std::string& value) { setValue("Target", value); }
void CFConfig::SetAPIVersion(const std::string& value) { setValue("ApiVersion", value); }
void CFConfig::SetAuthenticationEndpoint(const std::string& value) { setValue("AuthorizationEndpoint", value); }
void CFConfig::SetLoggregatorEndpoint(const std::string& value) { setValue("LoggregatorEndPoint", value); }
void CFConfig::SetDopplerEndpoint(const std::string& value) { setValue("DopplerEndPoint", value); }
void CFConfig::SetUaaEndpoint(const std::string& value) { setValue("UaaEndpoint", value); }
void CFConfig::SetRoutingAPIEndpoint(const std::string& value) { setValue("RoutingAPIEndpoint", value); }
void CFConfig::SetAccessToken(const std::string& value) { setValue("AccessToken", value); }
void CFConfig::SetRefreshToken(const std::string& value) { setValue("RefreshToken", value); }
void CFConfig::SetTokens(const std::string& accessToken, const std::string& refreshToken) {
  setValues({{"AccessToken", accessToken}, {"RefreshToken", refreshToken}});
}
void CFConfig::SetSSHOAuthClient(const std::string& value) { setValue("SSHOAuthClient", value); }
void CFConfig::SetSSLDisabled(bool disabled) { setValue("SSLDisabled", disabled); }

// Every member known here is written, so no figure of the previous organization's quota survives,
// while merge leaves members it does not know in place.
void CFConfig::SetOrganizationFields(const models::OrganizationFields& org) {
  const auto& q = org.QuotaDefinition;
  ojson quota = ojson::object();
  // The quota's guid is left out when empty (null erases it).
  quota["guid"] = q.GUID.empty() ? ojson() : ojson(q.GUID);
  quota["name"] = q.Name;
  quota["memory_limit"] = q.MemoryLimitInMB;
  quota["instance_memory_limit"] = q.InstanceMemoryLimitInMB;
  quota["total_routes"] = q.RoutesLimit;
  quota["total_services"] = q.ServicesLimit;
  quota["non_basic_services_allowed"] = q.NonBasicServicesAllowed;
  quota["app_instance_limit"] = q.AppInstanceLimit;
  ojson value = ojson::object();
  value["Guid"] = org.GUID;
  value["Name"] = org.Name;
  value["QuotaDefinition"] = std::move(quota);
  setValue("OrganizationFields", std::move(value));
}

void CFConfig::SetSpaceFields(const models::SpaceFields& space) {
  ojson value = ojson::object();
  // Written even when empty, unlike the quota's guid: the key stays in the file with an empty
  // text, which HasSpace reads as no space.
  value["Guid"] = space.GUID;
  value["Name"] = space.Name;
  value["AllowSSH"] = space.AllowSSH;
  setValue("SpaceFields", std::move(value));
}

}  // namespace kestrix::configuration::cf_config
