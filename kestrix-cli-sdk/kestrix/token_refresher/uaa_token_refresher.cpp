#include "kestrix-cli-sdk/kestrix/token_refresher/uaa_token_refresher.hpp"

#include <memory>

#include "kestrix-cli-sdk/common/json_fields/json_fields.hpp"

namespace kestrix::token_refresher {

namespace {

// The public client "cf" with an empty secret: base64("cf:").
constexpr const char* kBasicAuth = "Basic Y2Y6";

// Fills string members by name (exact name first, then ignoring case, as the
// UAA's JSON has always been read); a member of another kind is an error but
// does not stop the others.
Error decodeStrings(const nlohmann::json& body, std::initializer_list<std::pair<const char*, std::string*>> fields) {
  if (body.is_null()) return {};
  if (!body.is_object())
    return Error("json: cannot unmarshal " + std::string(body.type_name()) + " into the response record");
  Error first;
  for (const auto& [key, out] : fields) {
    const nlohmann::json* v = json_fields::member(body, key);
    if (v == nullptr || v->is_null()) continue;
    if (v->is_string()) {
      *out = v->get<std::string>();
    } else if (!first) {
      first =
          Error("json: cannot unmarshal " + std::string(v->type_name()) + " into the field " + key + " of type string");
    }
  }
  return first;
}

}  // namespace

Result<Tokens> uaaTokenRefresher::Refresh(const std::string& refreshToken) {
  Result<Tokens> result;
  rest::Request request("POST", uaaEndpoint_ + "/oauth/token");
  request.Set("Authorization", kBasicAuth)
      .Field("refresh_token", refreshToken)
      .Field("grant_type", "refresh_token")
      .Field("scope", "");

  std::string accessToken, tokenType, newRefreshToken;
  std::string code, description;
  rest::Target success;
  success.decode = [&](const nlohmann::json& body) {
    return decodeStrings(
        body, {{"access_token", &accessToken}, {"token_type", &tokenType}, {"refresh_token", &newRefreshToken}});
  };
  rest::Target failure;
  failure.decode = [&](const nlohmann::json& body) {
    return decodeStrings(body, {{"error", &code}, {"error_description", &description}});
  };

  rest::DoResult done = client_.Do(request, &success, &failure);
  if (done.err) {
    result.err = done.err;
    return result;
  }
  int status = done.response ? done.response->statusCode : 0;
  if (!code.empty() && code == "invalid-token") {
    result.err = Error(InvalidTokenError{description}.Text());
    return result;
  }
  // A refusal without an error code is still a refusal, never a new token.
  if (!code.empty() || status < 200 || status > 299) {
    result.err =
        Error("Error response from server. StatusCode: " + std::to_string(status) + "; description: " + description);
    return result;
  }
  // Half a pair would log the user out on the next call: keep the stored one.
  if (accessToken.empty() || newRefreshToken.empty()) {
    result.err =
        Error("The token endpoint's reply lacks \"access_token\" or \"refresh_token\"; the stored tokens are kept");
    return result;
  }
  result.value.accessToken = tokenType + " " + accessToken;
  result.value.refreshToken = newRefreshToken;
  return result;
}

std::shared_ptr<TokenRefresher> NewUAATokenRefresher(const std::string& uaaEndpoint) {
  return std::make_shared<uaaTokenRefresher>(uaaEndpoint, rest::Client{});
}

}  // namespace kestrix::token_refresher
