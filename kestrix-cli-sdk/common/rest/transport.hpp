#pragma once
// Why an exchange got no answer, which proxy a request goes through, and
// what a request is waiting for. Kept free of libcurl so that any caller may
// include it; nothing here prints or translates.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace kestrix::rest {

enum class FailureKind {
  Refused,       // nothing listens at the address
  NameNotFound,  // the host name does not resolve
  TlsVerify,     // the peer's certificate was not accepted
  TimedOut,      // no progress within a limit
  ProxyRefused,  // the proxy answered the CONNECT with a failure status
  // After the answer began:
  Cut,       // the connection closed before the whole answer had come
  TooLarge,  // the body passed the body cap (bytes)
  TooSlow,   // the answer came slower than the rate floor (bytes, windowMs)
  NotHttp,   // the peer answered with something that is no HTTP libcurl reads
  Other,
};

enum class TlsProblem { Untrusted, OtherHost, Expired, Other };

// Where and why the exchange failed. Host texts carry no user name or
// password: a proxy's credentials never reach a message.
struct TransportFailure {
  FailureKind kind = FailureKind::Other;
  std::string target;    // host[:port] of the request URL
  std::string proxy;     // host[:port] of the proxy in use; empty: none
  bool atProxy = false;  // the failure was reaching the proxy itself
  TlsProblem tls = TlsProblem::Other;
  long seconds = 0;       // TimedOut: the limit that ran out
  bool overall = false;   // TimedOut: the limit was the exchange's whole time (Limits::totalMs)
  long proxyStatus = 0;   // ProxyRefused: the CONNECT answer's status
  std::size_t bytes = 0;  // TooLarge: the body cap; TooSlow: the floor, in bytes a second
  long windowMs = 0;      // TooSlow: the span the rate was measured over
  // Bytes of the answer had come: the connection was made and the peer
  // answered, so the failure is no failure to connect (TimedOut: a stall
  // after the answer began; Other: the libraries' words for a broken answer).
  bool answered = false;
  // The connection to the peer (its TLS handshake included, through a
  // tunnel when a proxy is used) was made before the failure.
  bool connected = false;
  std::string detail;  // the libraries' own words, for Other and TlsProblem::Other
};

// The environment as the proxy choice reads it; a test hands in a table.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
EnvLookup ProcessEnvironment();

// The proxy a request to url goes through, as curl reads the environment:
// "http_proxy" (lower case only) for http, "https_proxy" then "HTTPS_PROXY"
// for https, else "all_proxy" then "ALL_PROXY"; none when "no_proxy" (or
// "NO_PROXY") names the host. Empty: a direct connection.
std::string ProxyFor(const std::string& url, const EnvLookup& env);

// Whether a no_proxy list names host: "*", a name or any name under it
// (a leading dot is ignored), an address, or an address range (a/bits).
bool NoProxyMatches(const std::string& host, const std::string& list);

// host[:port] of a URL (a proxy value without a scheme is taken as http),
// with no user name, password or path; empty when it does not parse.
std::string HostAndPort(const std::string& url);

// A request that has had no byte from its peer for a while.
struct Silence {
  std::string host;        // host[:port] of the request URL
  bool connected = false;  // the connection (and TLS handshake) is up: the answer is awaited
  long seconds = 0;
  // The request has no stall limit: only the service's answer (or Ctrl-C) ends the wait.
  bool unbounded = false;
};
inline constexpr long kSilenceNoticeSeconds = 5;
// Told what a request waits for: once it has been silent for
// kSilenceNoticeSeconds, the facts (again at each check while it lasts), and then
// std::nullopt, "no longer silent", when bytes come or the request ends.
// `transfer` names the request, so that one watcher can follow several side
// by side. The transport only reports; whoever installs the watcher decides
// what the user sees. Called on the thread that sends the request.
using SilenceWatcher = std::function<void(const void* transfer, const std::optional<Silence>& silence)>;
void SetSilenceWatcher(SilenceWatcher watcher);
SilenceWatcher CurrentSilenceWatcher();

}  // namespace kestrix::rest
