/*
 * Turns plain request descriptions into configured clients, sends them, and copies what came back
 * into answers. A single call and a side-by-side batch build their clients through the same helper
 * and read them through the same function, so both treat limits, certificates and failures alike.
 * The service keeps only its trace sink and optional limits between calls; each request gets a
 * fresh client.
 */
#include "containers-plugin/request/request_service.hpp"

#include <utility>

#include "containers-plugin/request/request_client.hpp"

namespace vc::request {

namespace {

// The method setter has to run first, since it clears what the later steps fill in. A method other
// than the four named is sent as GET.
RequestClient clientFor(const ServiceRequest& request, const TraceSink& trace,
                        const std::optional<kestrix::rest::Limits>& limits) {
  RequestClient client = NewRequestClient();
  if (request.method == "POST") {
    client.Post(request.url, request.body);
  } else if (request.method == "PATCH") {
    client.Patch(request.url, request.body);
  } else if (request.method == "PUT") {
    client.Put(request.url);
  } else if (request.method == "DELETE") {
    client.Delete(request.url);
  } else {
    client.Get(request.url);
  }
  client.SetDebug(request.trace);
  if (trace) client.SetTraceSink(trace);
  if (!request.certDir.empty()) client.SetTLS(request.certDir);
  client.SetHeader(request.headers);
  // Works on a copy, so one request's waitsLong or timeLimit never alters the limits of the next.
  // A timeLimit of zero keeps the totalMs already there.
  kestrix::rest::Limits own = limits ? *limits : kestrix::rest::DefaultLimits();
  if (request.waitsLong) own.stallSeconds = 0;
  if (request.timeLimit.count() > 0) own.totalMs = static_cast<long>(request.timeLimit.count());
  client.Client.limits = own;
  return client;
}

}  // namespace

ServiceAnswer AnswerOf(RequestClient& client) {
  ServiceAnswer answer;
  answer.keyPairMissing = client.KeyPairMissing();
  answer.keyPairRejected = client.KeyPairRejected();
  answer.errors = client.Errors;
  answer.failure = client.Failure;
  if (client.Response) {
    answer.answered = true;
    answer.code = client.Response->code;
    answer.status = client.Response->status;
    // Moving empties the client's body, so a second call on the same client would yield no text.
    answer.body = std::move(client.Response->body);
    answer.readError = client.Response->readError;
  }
  return answer;
}

RequestService::RequestService(TraceSink trace, std::optional<kestrix::rest::Limits> limits)
    : trace_(std::move(trace)), limits_(std::move(limits)) {}

KeyPairFacts RequestService::keyPair(const std::string& certDir) {
  RequestClient client = NewRequestClient();
  client.SetTLS(certDir);
  return {client.KeyPairMissing(), client.KeyOpenToOthers(), client.TlsOption["key"], client.KeyPairUnreadable()};
}

ServiceAnswer RequestService::call(const ServiceRequest& request, const BodyPieces& onBody) {
  RequestClient client = clientFor(request, trace_, limits_);
  // A missing pair was the recipe's to report before the call; nothing is sent.
  if (client.KeyPairMissing()) return AnswerOf(client);
  if (onBody) client.SuccessBody = onBody;
  client.Do();
  return AnswerOf(client);
}

std::vector<ServiceAnswer> RequestService::callSideBySide(const std::vector<ServiceRequest>& requests,
                                                          const std::function<void(std::size_t)>& finished,
                                                          const std::vector<BodyPieces>& bodies) {
  std::vector<RequestClient> clients;
  clients.reserve(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    clients.push_back(clientFor(requests[i], trace_, limits_));
    // bodies may be shorter than requests: with three requests and one entry, the last two keep
    // their bodies in the answers.
    if (i < bodies.size() && bodies[i]) clients.back().SuccessBody = bodies[i];
  }
  // finished runs during this call, before any answer has been built.
  std::vector<RequestClient> done = DoSideBySide(std::move(clients), finished);
  std::vector<ServiceAnswer> answers;
  answers.reserve(done.size());
  for (auto& client : done) answers.push_back(AnswerOf(client));
  return answers;
}

}  // namespace vc::request
