#pragma once
// Where the container service is, made once from the host's API endpoint
// (or from init's --host) and never edited as text afterwards: the base URL
// of every call, the certificate folder, docker's -H and the registry host
// all come from here, and so does the choice between client certificates and
// token headers (developer mode).
#include <string>

namespace vc {

inline constexpr const char* nginxPort = "8443";
inline constexpr const char* VerNum = "v3";

struct ServiceAddress {
  std::string scheme;  // "https"; empty when the endpoint named none
  std::string host;    // "containers-api.example.com"
  std::string port;    // empty when the address names none
  std::string path;    // "" or "/under/this", as a developer installation may have it
  // Developer mode (VC_DEV): the service's own address and the token headers,
  // instead of port 8443 and the space's client certificate.
  bool developerMode = false;

  // "://api." in the endpoint becomes "://containers-api.".
  static ServiceAddress FromEndpoint(const std::string& apiEndpoint, bool developerMode);
  // scheme://host[:port][/path]
  static ServiceAddress FromUrl(const std::string& url, bool developerMode);

  // The address as the user reads it (vxsHost): scheme://host[:port][path].
  std::string url() const;
  // Developer mode: url() + "/v3"; otherwise the service port, 8443 unless
  // the address names one: scheme://host:8443[path]/v3.
  std::string baseUrl() const;
  // host[:port][path]: the name of the certificate folder of this service.
  std::string certFolderName() const;
  // host[:port]
  std::string authority() const;
  // host:port, 8443 when the address names no port: what docker's -H and
  // the usage hints name.
  std::string dockerHost() const;
  // The registry that goes with this service, a host name with an optional
  // port: "containers-api<rest>" gives "registry<rest>", any other host H
  // gives "registry.H".
  std::string registryHost() const;
};

}  // namespace vc
