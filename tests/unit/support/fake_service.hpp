#pragma once
// A fake container service on the seam: answers scripted per method and
// path, every call recorded. No socket is opened.
//
//   handlertest::FakeService fake("http://service.test");
//   fake.answer("GET", "/v3/containers/groups", 200, R"([{"Name":"web"}])");
//   fake.answer("DELETE", "/v3/containers/groups/*", 204);
//   fake.fail("GET", "/v3/containers/usage", failure);  // no answer: a transport failure
//   fake.cut("GET", "/v3/containers/groups", R"([{"Id":"g-1"},)", failure);  // a 200 that breaks off
//   ... run a handler with env.remote = &fake ...
//   fake.calls("GET", "/v3/containers/groups")[0].header("X-Auth-Token");
//
// A path matches a script by its whole target (query included), else by its
// path without the query, else by a pattern whose "*" stands for one path
// step. Several answers for one key are given in turn, and the last one
// stays. A call nothing matches gets 404 and a body that names it.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "containers-plugin/kit/service.hpp"
#include "kestrix-cli-sdk/common/rest/limits.hpp"

namespace handlertest {

struct FakeCall {
  std::string method;
  std::string url;
  std::string target;  // the URL after its host: path and query
  std::string body;    // as sent: the JSON text, or "null"
  vc::HeaderMap headers;
  std::string certDir;                     // the client certificate's folder; empty: none
  bool traced = false;                     // the request asked for its trace lines
  std::chrono::milliseconds timeLimit{0};  // the whole exchange's limit; zero: none
  bool waitsLong = false;                  // no stall limit

  bool certificate() const { return !certDir.empty(); }
  bool tokenHeaders() const { return headers.count("X-Auth-Token") != 0 || headers.count("X-Auth-Project-Id") != 0; }
  bool hasHeader(const std::string& name) const { return headers.count(name) != 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  // The path without its query.
  std::string path() const { return target.substr(0, target.find('?')); }
};

class FakeService : public vc::Service {
 public:
  struct Scripted {
    long status = 200;
    std::string body;
    std::optional<kestrix::rest::TransportFailure> failure;
    bool cut = false;  // with a failure: a 200 whose body breaks off after body
  };

  void answer(const std::string& method, const std::string& path, long status, std::string body = "") {
    scripts_[method + " " + path].push_back({status, std::move(body), std::nullopt});
  }
  void fail(const std::string& method, const std::string& path, kestrix::rest::TransportFailure failure) {
    scripts_[method + " " + path].push_back({0, "", std::move(failure)});
  }
  // A success whose body breaks off: a receiver of the body (onBody) gets
  // part, and the call then ends as a transport failure, as a cut transfer does.
  void cut(const std::string& method, const std::string& path, std::string part,
           kestrix::rest::TransportFailure failure) {
    scripts_[method + " " + path].push_back({200, std::move(part), std::move(failure), true});
  }

  // What keyPair reports for every folder; a usable pair unless changed.
  vc::KeyPairFacts keys;

  // Every call made, in order; or those of one method and path (or pattern).
  const std::vector<FakeCall>& calls() const { return calls_; }
  std::vector<FakeCall> calls(const std::string& method, const std::string& path) const {
    std::vector<FakeCall> out;
    for (const auto& c : calls_) {
      if (c.method == method && (c.target == path || c.path() == path || matches(path, c.path()))) out.push_back(c);
    }
    return out;
  }

  // The calls sent at once: per callSideBySide, their indexes in calls().
  const std::vector<std::vector<std::size_t>>& sideBySide() const { return sideBySide_; }

  vc::KeyPairFacts keyPair(const std::string& certDir) override {
    vc::KeyPairFacts facts = keys;
    if (facts.keyPath.empty()) facts.keyPath = certDir + "/key.pem";
    return facts;
  }

  vc::ServiceAnswer call(const vc::ServiceRequest& request, const vc::BodyPieces& onBody = {}) override {
    return handOver(respond(request), onBody);
  }

  std::vector<vc::ServiceAnswer> callSideBySide(const std::vector<vc::ServiceRequest>& requests,
                                                const std::function<void(std::size_t)>& finished = {},
                                                const std::vector<vc::BodyPieces>& bodies = {}) override {
    std::vector<vc::ServiceAnswer> answers;
    sideBySide_.emplace_back();
    for (std::size_t i = 0; i < requests.size(); ++i) {
      sideBySide_.back().push_back(calls_.size());
      answers.push_back(handOver(respond(requests[i]), i < bodies.size() ? bodies[i] : vc::BodyPieces()));
      if (finished) finished(i);
    }
    return answers;
  }

 private:
  // An answer as scripted; a cut one goes to its receiver before it fails.
  struct Respond {
    vc::ServiceAnswer answer;
    bool cut = false;
    std::optional<kestrix::rest::TransportFailure> failure;
  };

  // A pattern's "*" stands for one whole path step: "/v3/containers/*/floating-ips/*/bind".
  static bool matches(const std::string& pattern, const std::string& path) {
    if (pattern.find('*') == std::string::npos) return false;
    std::size_t p = 0, q = 0;
    while (p <= pattern.size() && q <= path.size()) {
      const std::size_t pe = std::min(pattern.find('/', p), pattern.size());
      const std::size_t qe = std::min(path.find('/', q), path.size());
      const std::string_view step(pattern.data() + p, pe - p);
      if (step != "*" && step != std::string_view(path.data() + q, qe - q)) return false;
      if (step == "*" && qe == q) return false;
      if (pe == pattern.size() || qe == path.size()) return pe == pattern.size() && qe == path.size();
      p = pe + 1;
      q = qe + 1;
    }
    return false;
  }

  // A success is handed over in pieces, as a body read from the wire is;
  // a cut one then ends as its failure. Without a receiver the whole body
  // of a cut is lost with it.
  static vc::ServiceAnswer handOver(Respond responded, const vc::BodyPieces& onBody) {
    vc::ServiceAnswer& answer = responded.answer;
    const bool success = responded.cut || (answer.answered && kestrix::rest::IsSuccessStatus(answer.code));
    if (onBody && success) {
      const std::string body = std::move(answer.body);
      answer.body.clear();
      const std::size_t half = body.size() / 2;
      if (half > 0) onBody(std::string_view(body).substr(0, half));
      onBody(std::string_view(body).substr(half));
    }
    if (responded.cut) {
      vc::ServiceAnswer broken;
      broken.failure = responded.failure;
      broken.errors.emplace_back("scripted transport failure");
      return broken;
    }
    return std::move(answer);
  }

  static std::string targetOf(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t start = url.find_first_of("/?", scheme == std::string::npos ? 0 : scheme + 3);
    return start == std::string::npos ? "/" : url.substr(start);
  }

  std::deque<Scripted>* scriptFor(const std::string& method, const std::string& target) {
    const std::string path = target.substr(0, target.find('?'));
    for (const std::string& key : {method + " " + target, method + " " + path}) {
      auto it = scripts_.find(key);
      if (it != scripts_.end()) return &it->second;
    }
    for (auto& [key, list] : scripts_) {
      if (key.compare(0, method.size() + 1, method + " ") == 0 && matches(key.substr(method.size() + 1), path)) {
        return &list;
      }
    }
    return nullptr;
  }

  Respond respond(const vc::ServiceRequest& request) {
    FakeCall call{request.method,  request.url,   targetOf(request.url), "null",           request.headers,
                  request.certDir, request.trace, request.timeLimit,     request.waitsLong};
    if (request.body) call.body = request.body->dump();
    calls_.push_back(call);

    Scripted scripted{404, "not scripted: " + call.method + " " + call.target, std::nullopt};
    if (std::deque<Scripted>* list = scriptFor(call.method, call.target); list != nullptr && !list->empty()) {
      scripted = list->front();
      if (list->size() > 1) list->pop_front();
    }
    Respond out;
    vc::ServiceAnswer& answer = out.answer;
    if (scripted.failure && !scripted.cut) {
      answer.failure = scripted.failure;
      answer.errors.emplace_back("scripted transport failure");
      return out;
    }
    answer.answered = true;
    answer.code = scripted.status;
    answer.status = std::to_string(scripted.status);
    answer.body = scripted.body;
    out.cut = scripted.cut;
    out.failure = scripted.failure;
    return out;
  }

  std::map<std::string, std::deque<Scripted>> scripts_;
  std::vector<FakeCall> calls_;
  std::vector<std::vector<std::size_t>> sideBySide_;
};

}  // namespace handlertest
