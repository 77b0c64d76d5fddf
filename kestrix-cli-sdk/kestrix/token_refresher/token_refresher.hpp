#pragma once
#include <memory>
#include <string>

#include "kestrix-cli-sdk/common/error/error.hpp"

namespace kestrix::token_refresher {

struct Tokens {
  std::string accessToken;  // stored form: type, blank, token
  std::string refreshToken;
};

class TokenRefresher {
 public:
  virtual ~TokenRefresher() = default;
  virtual Result<Tokens> Refresh(const std::string& refreshToken) = 0;
};

// Refresh-token grant against uaaEndpoint + "/oauth/token".
std::shared_ptr<TokenRefresher> NewUAATokenRefresher(const std::string& uaaEndpoint);

}  // namespace kestrix::token_refresher
