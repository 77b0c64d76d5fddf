/*
 * Gathers the plugin's metadata, its build stamp and the versions libcurl and OpenSSL report at
 * run time into one record, then renders that record as translated text or as JSON. Both renderers
 * take their facts from the record alone, so they agree.
 */
#include "containers-plugin/core/version.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <nlohmann/json.hpp>

#include "containers-plugin/i18n/i18n.hpp"
#include "containers-plugin/kit/json_output.hpp"

namespace vc {

namespace {

std::string libcurlVersion() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info != nullptr && info->version != nullptr ? info->version : "unknown";
}

std::string opensslVersion() {
  const char* text = OpenSSL_version(OPENSSL_VERSION_STRING);
  // An empty text counts as unknown too, so the label is not left without a value.
  return text != nullptr && *text != '\0' ? text : "unknown";
}

}  // namespace

VersionReport ThisVersion(const kestrix::plugin::PluginMetadata& metadata, const BuildStamp& stamp) {
  return {metadata.Name, metadata.Version.String(), stamp.commit, stamp.date, libcurlVersion(), opensslVersion()};
}

std::string VersionText(const VersionReport& r) {
  std::string out = r.name + " " + r.version + "\n";
  out += T("Commit: {{.Commit}}", {{"Commit", r.commit}}) + "\n";
  out += T("Build date: {{.Date}}", {{"Date", r.buildDate}}) + "\n";
  out += T("libcurl: {{.Version}}", {{"Version", r.libcurl}}) + "\n";
  out += T("OpenSSL: {{.Version}}", {{"Version", r.openssl}}) + "\n";
  return out;
}

std::string VersionJson(const VersionReport& r) {
  // ordered_json keeps the members in the order written here; a plain json object would sort them
  // by name.
  const nlohmann::ordered_json object = {{"name", r.name},           {"version", r.version}, {"commit", r.commit},
                                         {"buildDate", r.buildDate}, {"libcurl", r.libcurl}, {"openssl", r.openssl}};
  return jsonDocument(object);
}

}  // namespace vc
