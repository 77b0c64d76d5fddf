// Temporary: stands in for the UAA token refresher until it lands in
// kestrix/token_refresher/uaa_token_refresher.cpp; delete this file then.
#include "kestrix-cli-sdk/kestrix/token_refresher/token_refresher.hpp"

namespace kestrix::token_refresher {
namespace {

class pendingRefresher : public TokenRefresher {
 public:
  Result<Tokens> Refresh(const std::string&) override {
    Result<Tokens> result;
    result.err = Error("token refresh is not implemented yet");
    return result;
  }
};

}  // namespace

std::shared_ptr<TokenRefresher> NewUAATokenRefresher(const std::string&) {
  return std::make_shared<pendingRefresher>();
}

}  // namespace kestrix::token_refresher
