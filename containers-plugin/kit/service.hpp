#pragma once
// The seam between the commands and the container service: what a call asks
// for and the facts that come back. The request layer implements it over
// HTTPS; handler tests put a fake in its place. Nothing behind it prints or
// chooses a message: the service-call recipe judges the facts.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestrix-cli-sdk/common/error/error.hpp"
#include "kestrix-cli-sdk/common/rest/transport.hpp"

namespace vc {

using HeaderMap = std::map<std::string, std::string>;

// Shown instead of the value of a credential header in trace lines.
inline constexpr const char* kMaskedValue = "********";

// One call as the recipe has made it: nothing is added on the way out.
struct ServiceRequest {
  std::string method;                          // "GET", "POST", ...
  std::string url;                             // whole, names already encoded
  std::optional<nlohmann::ordered_json> body;  // none: the text "null" is sent
  HeaderMap headers;                           // token and JSON headers included when used
  std::string certDir;                         // the client certificate's folder; empty: none
  bool trace = false;                          // write the request's trace lines (KESTRIX_TRACE)
  // The whole exchange, connecting included, ends after this long: a wait's
  // own deadline. Zero: none.
  std::chrono::milliseconds timeLimit{0};
  // No stall limit: the service may work for minutes before it answers. The
  // connect limit, the body cap and, once the answer has begun, the rate
  // floor still hold.
  bool waitsLong = false;
};

// Whether a certificate folder holds a usable key pair.
struct KeyPairFacts {
  bool missing = false;       // no certificate and key that make a pair
  bool openToOthers = false;  // group or others can access the key file
  std::string keyPath;        // the key file read
  std::string unreadable;     // why a file of the pair that is there could not be read
};

// How a call ended, as facts.
struct ServiceAnswer {
  bool answered = false;  // a status came back
  long code = 0;
  std::string status;  // code and reason, "200 OK"
  std::string body;    // none when onBody took the body of a success
  std::optional<kestrix::Error> readError;
  std::vector<kestrix::Error> errors;                      // why the request was not built or not sent
  std::optional<kestrix::rest::TransportFailure> failure;  // sent, but no answer came
  bool keyPairMissing = false;                             // the certificate folder holds no usable pair: nothing sent
  bool keyPairRejected = false;                            // the TLS library refused the pair: nothing answered
};

using BodyPieces = std::function<void(std::string_view)>;

class Service {
 public:
  virtual ~Service() = default;
  // What a certificate folder holds, read before a call is made with it.
  virtual KeyPairFacts keyPair(const std::string& certDir) = 0;
  // One call; with onBody, the body of a success goes there piece by piece
  // as it arrives instead of into the answer.
  virtual ServiceAnswer call(const ServiceRequest& request, const BodyPieces& onBody = {}) = 0;
  // Every call at once; the answers come back in the order of requests, and
  // finished(position) runs on this thread as each call ends. A request
  // with an onBody in bodies (same positions; missing or empty: none) hands
  // the body of its success there, on this thread, as call does.
  virtual std::vector<ServiceAnswer> callSideBySide(const std::vector<ServiceRequest>& requests,
                                                    const std::function<void(std::size_t)>& finished = {},
                                                    const std::vector<BodyPieces>& bodies = {}) = 0;
};

// Where the request trace goes: whole lines, each ending in a line feed.
using TraceSink = std::function<void(const std::string& line)>;
// A trace line: the prefix, the local time "YYYY/MM/DD HH:MM:SS ", the
// message, and a line feed unless the message ends with one.
std::string traceLine(const std::string& prefix, const std::string& message);

}  // namespace vc
