#pragma once
// The refresh-token grant against the platform's UAA.
#include <string>

#include "kestrix-cli-sdk/common/rest/rest.hpp"
#include "kestrix-cli-sdk/kestrix/token_refresher/token_refresher.hpp"

namespace kestrix::token_refresher {

// The UAA refused the refresh token itself.
struct InvalidTokenError {
  std::string Description;
  std::string Text() const { return "Invalid auth token: " + Description; }
};

class uaaTokenRefresher : public TokenRefresher {
 public:
  uaaTokenRefresher(std::string uaaEndpoint, rest::Client client)
      : uaaEndpoint_(std::move(uaaEndpoint)), client_(std::move(client)) {}
  // Access token in the stored form: type, blank, token.
  Result<Tokens> Refresh(const std::string& refreshToken) override;

 private:
  std::string uaaEndpoint_;
  rest::Client client_;
};

}  // namespace kestrix::token_refresher
