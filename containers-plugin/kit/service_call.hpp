#pragma once
// The one way every command calls the container service:
//
//   auto res = callService(env, {Method::Get, "/containers/groups/" + pathSegment(name)});
//   env.ui->Say(env.shown(res.body));
//
// callService builds the client (base URL, certificate directory or token
// headers, JSON headers), sends it and checks the answer; a failure has then
// already been reported and the command has ended. PreparedCall sends one
// call again and again; callSideBySide and callEach send several at once.
// Only this recipe makes the calls that go through the seam (env.remote), and
// only it turns their facts into the user's messages.
//
// Every word a user typed that goes into a path is one segment (pathSegment)
// and every value in a query is one value (queryValue): a name can never add
// a path step or a query member.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "containers-plugin/kit/command_env.hpp"
#include "containers-plugin/kit/service.hpp"

namespace vc {

enum class Method { Get, Post, Put, Delete, Patch };

struct ServiceCall {
  ServiceCall(Method method_, std::string path_, std::optional<nlohmann::ordered_json> body_ = std::nullopt)
      : method(method_), path(std::move(path_)), body(std::move(body_)) {}

  Method method = Method::Get;
  std::string path;                            // "/containers/groups", query included, names already encoded
  std::optional<nlohmann::ordered_json> body;  // POST/PATCH only; sent with Accept/Content-Type JSON
  HeaderMap extraHeaders;                      // added after the JSON headers
  // Token headers over the default client in both modes, never the client
  // certificate (namespace set, file-system create and remove, init).
  bool alwaysTokenHeaders = false;
  // Statuses besides the 2xx ones that the caller judges itself (init's
  // certificate call): the answer comes back instead of ending the command.
  std::vector<long> acceptedStatuses;
  // Every status comes back to the caller; only a missing answer ends the command.
  bool anyStatus = false;
  // The service works for as long as it needs before answering (unprovision,
  // reprovision): no stall limit ends the wait (ServiceRequest::waitsLong).
  bool waitsLong = false;
};

// The service's base URL: env.service.baseUrl().
std::string baseUrl(const CommandEnv& env);

// Percent-encoding of everything but A-Z a-z 0-9 - . _ ~ (upper-case hex):
// "a/b" -> "a%2Fb", "a b" -> "a%20b", a typed "%41" stays data ("%2541").
std::string pathSegment(std::string_view word);
std::string queryValue(std::string_view word);

// What a call brought back once judged a success (or a status the caller
// judges itself).
struct ServiceResult {
  std::string status;  // "200 OK"
  std::string body;
  std::vector<kestrix::Error> errors;
  long code = 0;  // the numeric status
};

// The call as the seam takes it: whole URL, authentication, every header.
// A missing key pair ends the command here, before anything is sent.
ServiceRequest newServiceClient(const CommandEnv& env, const ServiceCall& call);

// Sends the call: the status text and body on success; otherwise the command
// ends there with the failure message and status 1.
ServiceResult callService(const CommandEnv& env, const ServiceCall& call);

// An answer as callService judges it: the result on success, else the
// failure message and the end of the command. beforeFailure runs just before
// a failure message is written (a waiting command erases its status line
// there, so the message starts a line of its own).
ServiceResult checkedAnswer(const CommandEnv& env, ServiceAnswer& answer,
                            const std::function<void()>& beforeFailure = {});

// A call made ready once (URL, authentication, key pair) and sent as often
// as needed, each time over the connection and TLS session its
// certificate keeps.
class PreparedCall {
 public:
  PreparedCall(const CommandEnv& env, const ServiceCall& call);
  ServiceResult send() const;
  // As send; the body of a success goes to onBody piece by piece as it
  // arrives instead of into the result (none: into the result), and
  // beforeFailure runs just before a failure message is written.
  ServiceResult send(const std::function<void(std::string_view)>& onBody,
                     const std::function<void()>& beforeFailure = {}) const;
  // Sends it once more, the whole exchange cut after timeLimit (zero: no
  // such limit), and hands the answer back unchecked, for the caller to
  // judge what the limit cut before checkedAnswer judges the rest.
  ServiceAnswer sendWithin(std::chrono::milliseconds timeLimit) const;
  // Sends it with onBody as send does, and leaves the answer to be judged by
  // checkedAnswer: a list that is printed as it comes decides where its
  // failure is told.
  ServiceAnswer answer(const std::function<void(std::string_view)>& onBody) const;

 private:
  const CommandEnv& env_;
  ServiceRequest request_;
};

// Sends every call at once and hands the answers back, in the order of
// calls, unchecked: each is judged later by checkedAnswer, when the report
// reaches it. A call with an onBody in bodies (same order; none: every body
// kept) hands the body of its success there as it arrives.
std::vector<ServiceAnswer> sendSideBySide(const CommandEnv& env, const std::vector<ServiceCall>& calls,
                                          const std::vector<BodyPieces>& bodies = {});

// Sends every call at once, then checks the answers in checkOrder (the
// order the report needs them): the first failure ends the command with its
// message alone. The results come back in the order of calls.
std::vector<ServiceResult> callSideBySide(const CommandEnv& env, const std::vector<ServiceCall>& calls,
                                          const std::vector<std::size_t>& checkOrder);

// Sends every call at once and reports each: an empty text for a success,
// else its failure message. finished(done, total) runs as each one ends.
struct EachOutcome {
  bool failed = false;
  std::vector<std::string> messages;
  // The reason lines of the calls that got no answer, each distinct line
  // once, in the order of the calls: for failedWithReasons, once any
  // progress line is gone.
  std::vector<std::string> reasons;
};
EachOutcome callEach(const CommandEnv& env, const std::vector<ServiceCall>& calls,
                     const std::function<void(std::size_t, std::size_t)>& finished);

// The one line that says where and why a call got no answer, in the user's
// language; hosts and the libraries' words are shown with their control
// characters escaped.
std::string transportReason(const kestrix::rest::TransportFailure& failure);
// Fails with message, then writes the reason lines to standard error:
// standard output keeps the described message alone, for scripts that read it.
[[noreturn]] void failedWithReasons(const CommandEnv& env, const std::string& message,
                                    const std::vector<std::string>& reasons);
// What a silent request waits for, in the user's language.
std::string silenceNote(const kestrix::rest::Silence& silence);

}  // namespace vc
