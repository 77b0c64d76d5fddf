#pragma once
// The service seam over HTTPS: each call is one RequestClient, side-by-side
// calls share one curl multi handle. Facts go back; trace lines go to the
// sink it is given; nothing is printed or judged here.
#include <optional>

#include "containers-plugin/kit/service.hpp"
#include "kestrix-cli-sdk/common/rest/limits.hpp"

namespace vc::request {

class RequestClient;
// The facts of a sent client; its body moves into the answer.
ServiceAnswer AnswerOf(RequestClient& client);

class RequestService final : public Service {
 public:
  // trace: where the trace lines of requests that ask for them go (none:
  // standard output). limits: none, the process's.
  explicit RequestService(TraceSink trace = {}, std::optional<kestrix::rest::Limits> limits = std::nullopt);

  KeyPairFacts keyPair(const std::string& certDir) override;
  ServiceAnswer call(const ServiceRequest& request, const BodyPieces& onBody = {}) override;
  std::vector<ServiceAnswer> callSideBySide(const std::vector<ServiceRequest>& requests,
                                            const std::function<void(std::size_t)>& finished = {},
                                            const std::vector<BodyPieces>& bodies = {}) override;

 private:
  TraceSink trace_;
  std::optional<kestrix::rest::Limits> limits_;
};

}  // namespace vc::request
