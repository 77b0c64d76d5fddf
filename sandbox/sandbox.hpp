// Stand-in for the container service, for end-to-end tests, the demo and benchmarks.
// Never linked into the plugin. Listens on 127.0.0.1 only.
//
// Typical end-to-end test (developer mode, ephemeral port, token headers):
//
//   vcsandbox::SandboxOptions o;           // tlsPort 8443 by default
//   o.tlsPort = -1;                        // no HTTPS endpoint
//   o.httpPort = 0;                        // ephemeral plain HTTP port
//   vcsandbox::Sandbox sb(o);
//   sb.start();                            // throws std::runtime_error (e.g. port in use)
//   sb.addGroup("web", 2);                 // seed state
//   sb.layOutHome(home, /*devMode=*/true); // HOME/.cf/config.json, HOME/.kestrix/config.json
//   ... run VC_BIN_DIR "/vorlan-containers" with HOME=home, VC_DEV=true ...
//   auto reqs = sb.requests();             // method, target, headers, body, client cert
//
// Normal mode (client certificates over HTTPS) needs port 8443, because the plugin always
// adds ":8443": keep o.tlsPort = 8443, take the CTest lock (vc_gtest ... LOCK port8443),
// call sb.layOutHome(home, false) and sb.layOutCertDir(home) and run the plugin with
// SSL_CERT_FILE unset: the plugin trusts the ca.pem of the certificate directory.
// libcurl resolves containers-api.vc.localhost to 127.0.0.1 by itself.
//
// Failure injection: sb.addOverride({.method = "GET", .path = "/v3/containers/groups/*",
// .status = 500, .body = "not json"}). Overrides answer before authentication and state;
// an override without status and body only delays or gates the normal answer.
//
// Authentication: every /v3 request needs a client certificate issued by the sandbox CA
// for the configured space, or "X-Auth-Token" (an accepted token) plus "X-Auth-Project-Id"
// (the space); otherwise 401 with a JSON body {"code","message"}. Errors of the service are
// JSON {"code","message"}; unknown names answer 404 with code "NOT_FOUND". The request
// log records which of the two a request presented (clientCert / the headers).
//
// Limits of the HTTP layer (cpp-httplib 0.11.4):
// - the reason phrase is always the standard one for the status;
// - the body of a GET is read by the connection layer (the library itself reads none; the
//   plugin sends "null"), so the log keeps it and the connection stays open for the next request;
// - a POST, PUT or PATCH without Content-Length is refused with 400 before it reaches the
//   sandbox (and is not logged); the plugin always sends one;
// - a request body longer than 16 MiB is refused with 413 (and not logged), so that one
//   client cannot make the service hold any amount of memory.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vcsandbox {

struct RequestRecord {
  long seq = 0;  // arrival order, from 1
  std::string method;
  std::string target;  // path with query, exactly as sent
  std::string path;    // decoded path without the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool tls = false;
  std::optional<std::string> clientCert;  // subject (RFC 2253) of the presented certificate
  int status = 0;                         // what the sandbox answered

  // Case-insensitive header lookup; "" when absent.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
};

struct Override {
  std::string method{};  // "" matches every method
  std::string path{};    // decoded path without query; '*' matches any run of characters
  int status = 0;        // 0 with no body: keep the normal answer (delay / gate only)
  std::optional<std::string> body{};
  std::string contentType = "application/json";
  std::chrono::milliseconds delay{0};
  // Hold each matching request until this many are waiting at once, then release them all.
  // A request still alone after gateTimeout is answered 503 with an explaining body.
  int gate = 0;
  std::chrono::milliseconds gateTimeout{5000};
  int times = 0;  // 0: every match; n: only the next n matches
};

struct SandboxOptions {
  std::string domain = "vc.localhost";  // the API host is containers-api.DOMAIN
  int tlsPort = 8443;                   // 0: ephemeral; -1: no HTTPS endpoint
  int httpPort = 0;                     // 0: ephemeral; -1: no plain HTTP endpoint (developer mode)
  std::string stateDir;                 // "": state in memory and a fresh CA for this run
  std::string token;                    // accepted "X-Auth-Token"; "": a JWT-shaped token is made
  std::string refreshToken = "sandbox-refresh-token";
  std::string spaceGuid = "5a9d3e1c-0000-4000-8000-00000000space";
  std::string spaceName = "dev";
  std::string orgGuid = "7c41e0f2-0000-4000-8000-0000000000org";
  std::string orgName = "demo-org";
  std::string userName = "demo.user@example.com";
  std::string namespaceName = "demo";  // registry namespace; "": not set yet
  int threads = 32;  // threads per endpoint kept waiting for connections; more start when all are busy
  // A connection must deliver its request head (TLS handshake included) within headTimeout of
  // its start or of the previous answer, and the first byte of it within idleTimeout; otherwise
  // it is closed, so silent or trickling clients never hold up the others.
  std::chrono::milliseconds headTimeout{10000};
  std::chrono::milliseconds idleTimeout{5000};
  std::function<void(const RequestRecord&)> onRequest;  // called after each answer
};

// A client certificate issued by the sandbox CA.
struct ClientCert {
  std::string caPem;
  std::string serverPem;
  std::string certPem;
  std::string keyPem;
};

class Sandbox {
 public:
  explicit Sandbox(SandboxOptions options = {});
  ~Sandbox();  // stops
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  void start();
  void stop();

  int tlsPort() const;  // bound ports, after start(); -1 when not served
  int httpPort() const;
  const SandboxOptions& options() const;
  std::string token() const;    // the accepted access token (without "bearer")
  std::string apiHost() const;  // containers-api.DOMAIN
  std::string registryHost() const;

  std::string caPem() const;
  std::filesystem::path caFile() const;  // in stateDir, or in a private temp dir

  ClientCert issueClientCert(const std::string& spaceGuid = "") const;
  // Writes HOME/.vcx/certs/<apiHost>/<space>/{ca.pem,server.pem,cert.pem,key.pem} (key 0600)
  // and returns the directory.
  std::filesystem::path layOutCertDir(const std::filesystem::path& home, const std::string& spaceGuid = "") const;
  // Writes HOME/.cf/config.json (logged in, org and space targeted, API endpoint
  // https://api.DOMAIN, or http://containers-api.DOMAIN:<httpPort> in developer mode) and
  // HOME/.kestrix/config.json.
  void layOutHome(const std::filesystem::path& home, bool devMode) const;

  // TLS handshakes completed on the HTTPS endpoint since start, and how many of
  // them resumed an earlier session: one per connection opened by a client.
  struct TlsCounts {
    long handshakes = 0;
    long resumed = 0;
  };
  TlsCounts tlsCounts() const;

  // Request log.
  std::vector<RequestRecord> requests() const;
  std::vector<RequestRecord> requests(const std::string& method, const std::string& pathGlob) const;
  void clearRequests();

  // Failure injection.
  void addOverride(Override o);
  void clearOverrides();
  // Requests an override is answering at this moment, those its delay or gate
  // holds included: a test can wait for one to be in flight, then act.
  int heldByOverrides() const;

  // State seeding (names as the commands use them). Each returns the created Id where
  // there is one. Unknown names in setters throw std::invalid_argument.
  std::string addGroup(const std::string& name, int instances = 1,
                       const nlohmann::json& extra = nlohmann::json::object());
  std::string addContainer(const std::string& name, const std::string& state = "Running");
  // The next `polls` status requests for nameOrId answer Transient true with
  // transientStatus, then Transient false with finalStatus.
  void setTransient(const std::string& nameOrId, int polls, const std::string& transientStatus = "BUILDING",
                    const std::string& finalStatus = "Running");
  void addIp(const std::string& address, const std::string& containerId = "");
  void addFileSystem(const std::string& name, int capacityGb = 20, double iops = 2, const std::string& state = "READY");
  void addVolume(const std::string& name, const std::string& fsName = "", const std::string& spaceGuid = "",
                 const std::vector<std::string>& otherSpaces = {});
  void setNamespace(const std::string& ns);          // "" = not set
  void setLimits(const nlohmann::json& limits);      // merged into "Limits"
  void setEnvironment(const std::string& name);      // usage "Environment"
  void setMessages(const nlohmann::json& messages);  // [{"message","created_date"}]
  void setProvisioned(bool provisioned);

  // A copy of the whole state, in the service's own member names.
  nlohmann::json state() const;

  // A JWT-shaped (unsigned) token carrying user_name, user_id and email claims.
  static std::string makeToken(const std::string& userName, const std::string& userId);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vcsandbox
