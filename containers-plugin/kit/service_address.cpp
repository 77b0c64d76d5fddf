/*
 * Splits an address into scheme, host, port and path, then joins those parts again into each form
 * that is needed. FromEndpoint only rewrites the host and leaves the splitting to FromUrl.
 */
#include "containers-plugin/kit/service_address.hpp"

namespace vc {

ServiceAddress ServiceAddress::FromEndpoint(const std::string& apiEndpoint, bool developerMode) {
  std::string url = apiEndpoint;
  const std::string api = "://api.";
  if (auto at = url.find(api); at != std::string::npos) url.replace(at, api.size(), "://containers-api.");
  return FromUrl(url, developerMode);
}

ServiceAddress ServiceAddress::FromUrl(const std::string& url, bool developerMode) {
  ServiceAddress a;
  a.developerMode = developerMode;
  std::string rest = url;
  // The order of the cuts matters: "://" holds the colon and slashes searched for below, and the
  // path must go before the port, or a colon inside the path would be taken for the port's.
  if (auto sep = rest.find("://"); sep != std::string::npos) {
    a.scheme = rest.substr(0, sep);
    rest.erase(0, sep + 3);
  }
  if (auto slash = rest.find('/'); slash != std::string::npos) {
    a.path = rest.substr(slash);
    rest.erase(slash);
  }
  if (auto colon = rest.rfind(':'); colon != std::string::npos) {
    a.port = rest.substr(colon + 1);
    rest.erase(colon);
  }
  a.host = rest;
  return a;
}

std::string ServiceAddress::authority() const { return port.empty() ? host : host + ":" + port; }

std::string ServiceAddress::url() const { return (scheme.empty() ? "" : scheme + "://") + authority() + path; }

std::string ServiceAddress::baseUrl() const {
  if (developerMode) return url() + "/" + VerNum;
  return (scheme.empty() ? "" : scheme + "://") + dockerHost() + path + "/" + VerNum;
}

std::string ServiceAddress::certFolderName() const { return authority() + path; }

std::string ServiceAddress::dockerHost() const { return host + ":" + (port.empty() ? nginxPort : port); }

std::string ServiceAddress::registryHost() const {
  const std::string service = "containers-api";
  const std::string name = authority();
  // Matches at the start only, and keeps the port: "containers-api.example.com:8443" gives
  // "registry.example.com:8443".
  if (name.rfind(service, 0) == 0) return "registry" + name.substr(service.size());
  return "registry." + name;
}

}  // namespace vc
