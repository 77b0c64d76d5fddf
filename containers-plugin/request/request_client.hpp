#pragma once
#include <openssl/types.h>
// The one object through which every command talks to the container service.
//
// Calling order: NewRequestClient, a method setter (Get/Post/Put/Delete/Patch,
// which resets everything but the logger), SetDebug, PickAuth (or SetHeader),
// SetJson and AppendHeader when sending JSON, Do, then Parse.
//
// Connections: requests made with the same client certificate (or with none)
// share open connections, TLS sessions and resolved addresses for the whole
// process, one after another and side by side; requests made with different
// certificates never share either. A certificate's files are parsed once.
//
// Several requests at once: fill one client per request, hand them all to
// DoSideBySide (one curl multi handle; all start at once, up to a cap, and
// resume the certificate's TLS session when one is cached), and read each
// returned client's facts on the calling thread; the recipe judges them and
// chooses every message. Nothing here prints to the terminal.
// No request runs on another thread, so a failure never has to cross threads.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "containers-plugin/kit/service.hpp"
#include "kestrix-cli-sdk/common/error/error.hpp"
#include "kestrix-cli-sdk/common/rest/limits.hpp"
#include "kestrix-cli-sdk/common/rest/transport.hpp"

namespace vc::request {

using vc::HeaderMap;
using vc::kMaskedValue;

// Line logger: prefix, "YYYY/MM/DD HH:MM:SS " local time, the message, and a
// line feed unless the message ends with one. Writes to the sink it is
// given, else to standard output.
class Logger {
 public:
  explicit Logger(std::string prefix = "INFO: ") : prefix_(std::move(prefix)) {}
  void SetPrefix(std::string prefix);
  std::string Prefix() const;
  void SetSink(TraceSink sink);
  void Print(const std::string& message);

 private:
  mutable std::mutex mu_;
  std::string prefix_;
  TraceSink sink_;
};

// Requests that hold the same share reuse open connections, TLS sessions
// and resolved addresses (a polling loop pays one handshake, not one per
// request). Safe for transfers on several threads.
class ConnectionShare {
 public:
  ConnectionShare();
  ~ConnectionShare();
  ConnectionShare(const ConnectionShare&) = delete;
  ConnectionShare& operator=(const ConnectionShare&) = delete;
  void* handle() const;  // the CURLSH*, or null when curl could not make one

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Client-certificate material, parsed once by SetTLS, checked as one pair,
// and handed ready to each connection's TLS context: nothing is parsed twice.
struct TlsMaterial {
  X509* cert = nullptr;
  std::vector<X509*> chain;  // intermediates after the leaf in cert.pem
  EVP_PKEY* key = nullptr;
  std::vector<X509*> cas;  // the directory's ca.pem, trusted beside the system roots
  // Where requests made with this material keep their connections and
  // sessions, for the whole process; no other material uses it.
  const std::shared_ptr<ConnectionShare> connections = std::make_shared<ConnectionShare>();
  // TLS sessions the service has given connections made with this material.
  mutable std::atomic<long> sessions{0};
  TlsMaterial() = default;
  TlsMaterial(const TlsMaterial&) = delete;
  TlsMaterial& operator=(const TlsMaterial&) = delete;
  ~TlsMaterial();
};

// Connection settings used to send. Every client verifies against the
// system roots and takes its proxy from the environment; a TLS client adds
// the client certificate, sent inside the proxy's tunnel, and trusts ca.pem
// beside the system roots.
struct HttpClient {
  std::shared_ptr<const TlsMaterial> tls;  // none: default client
  bool noProxy = false;
  // Connect time-out, stall limit and body cap; none: the process's
  // (kestrix::rest::DefaultLimits).
  std::optional<kestrix::rest::Limits> limits;
};

struct HttpResponse {
  long code = 0;
  std::string status;  // code and reason, e.g. "200 OK"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Not set by this client: a body cut short is a transport error (no response).
  std::optional<kestrix::Error> readError;
};

// How a request ended.
enum class Outcome {
  Success,          // a 2xx answer
  NoResponse,       // not built, not sent, or the transfer failed
  KeyPairRejected,  // the TLS library refused the client certificate and key
  Unauthorized,     // 401
  Failure,          // any other status: the body says why
};

struct ParseResult {
  std::string status;
  std::string body;
  std::vector<kestrix::Error> errors;
  long code = 0;  // the numeric status; judge it with IsSuccessStatus
};

// Success is the numeric code (2xx), never a search of the status text.
using kestrix::rest::IsSuccessStatus;
using kestrix::rest::IsUnauthorizedStatus;

class RequestClient {
 public:
  std::string Url;
  std::string Method;
  // The client's own map; SetHeader and PickAuth copy the caller's into it.
  std::shared_ptr<HeaderMap> Header;
  std::optional<nlohmann::ordered_json> Data;
  HttpClient Client;
  std::map<std::string, std::string> TlsOption;
  bool Debug = false;
  std::vector<kestrix::Error> Errors;
  std::optional<HttpResponse> Response;
  // Why no response came, when the request was sent and the transfer failed.
  std::optional<kestrix::rest::TransportFailure> Failure;
  // Where the body of a success (2xx) answer goes, piece by piece as it
  // arrives, instead of into Response->body: a long list is then never held
  // whole. Failures keep their body for Parse to report. Set after the
  // method setter, which clears it.
  std::function<void(std::string_view)> SuccessBody;

  RequestClient();

  RequestClient& Init();
  RequestClient& Get(const std::string& url);
  RequestClient& Put(const std::string& url);
  RequestClient& Delete(const std::string& url);
  RequestClient& Post(const std::string& url, std::optional<nlohmann::ordered_json> body);
  RequestClient& Patch(const std::string& url, std::optional<nlohmann::ordered_json> body);
  RequestClient& SetDebug(bool debug);
  // Where the trace lines of this client and its copies go.
  RequestClient& SetTraceSink(TraceSink sink);
  // Replaces the headers by a copy of the given map.
  RequestClient& SetHeader(const HeaderMap& header);
  RequestClient& AppendHeader(const HeaderMap& extra);
  RequestClient& SetJson();
  // Loads dir/cert.pem + dir/key.pem; a bad pair leaves KeyPairMissing() true.
  RequestClient& SetTLS(const std::string& certDir);
  RequestClient& PickAuth(bool devMode, const std::string& certDir, const HeaderMap& header);

  struct BuiltRequest {
    std::string method;
    std::string url;  // checked and, where needed, escaped
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // canonical names
  };
  kestrix::Result<BuiltRequest> MakeRequest();

  RequestClient& Do();
  // How the request ended, with the status text, body and Errors. A 401
  // writes its "Auth Error:" line on the logger. The body is handed over, not
  // copied: Response keeps its status and headers, and an empty body. (A body
  // SuccessBody took is not here.)
  struct Checked {
    Outcome outcome = Outcome::NoResponse;
    ParseResult result;
  };
  Checked Check();
  // SetTLS found no usable certificate and key pair in the folder.
  bool KeyPairMissing() const { return keyPairMissing_; }
  // SetTLS loaded a key file that group or others can access: a private key
  // others can read is as good as theirs. Reported, never printed, here.
  bool KeyOpenToOthers() const { return keyOpen_; }
  // Why a file of the pair that is there could not be read ("read PATH: not a
  // regular file"); empty when the files were read or are missing.
  const std::string& KeyPairUnreadable() const { return keyPairUnreadable_; }
  // The TLS library refused the certificate and key as a pair; nothing was answered.
  bool KeyPairRejected() const { return keyPairRejected_; }

  Logger& logger() { return *logger_; }

 private:
  friend class SideBySide;
  std::shared_ptr<Logger> logger_;
  // The TLS library refused the certificate and key as a pair; nothing was sent.
  bool keyPairRejected_ = false;
  bool keyPairMissing_ = false;
  bool keyOpen_ = false;
  std::string keyPairUnreadable_;
  // Do in two halves, so that the side-by-side runner can send in between.
  std::optional<BuiltRequest> prepare();
  void finish(std::optional<HttpResponse> response, const std::optional<kestrix::Error>& sendError,
              std::optional<kestrix::rest::TransportFailure> failure = std::nullopt);
};

RequestClient NewRequestClient();

// Side-by-side requests in flight at once, at most: each holds a connection
// and so a descriptor, and a long list of names must not run the process out
// of them. A quarter of the soft descriptor limit when that is lower, at least one.
inline constexpr std::size_t kMostInFlight = 64;
std::size_t InFlightCap(std::uint64_t softDescriptorLimit);
// The cap for this process's soft descriptor limit.
std::size_t DefaultInFlightCap();

// Sends every client at once (up to the cap, the rest as earlier ones end)
// and returns them, finished, in the order given.
std::vector<RequestClient> DoSideBySide(std::vector<RequestClient> clients);
// Sends every client at once and returns them, finished, in the order given;
// finished(position) runs on this thread as each one ends.
std::vector<RequestClient> DoSideBySide(std::vector<RequestClient> clients,
                                        const std::function<void(std::size_t)>& finished,
                                        std::size_t maxInFlight = DefaultInFlightCap());

// A service's text made safe for the terminal: control characters other than
// line feed and tab (escape sequences, bells, carriage returns) are shown as
// \xNN instead of reaching the terminal.
std::string PrintableText(const std::string& text);

}  // namespace vc::request
