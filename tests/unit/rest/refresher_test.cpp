#include "kestrix-cli-sdk/kestrix/token_refresher/uaa_token_refresher.hpp"

#include <gtest/gtest.h>

#include "unit/support/test_server.hpp"

namespace tr = kestrix::token_refresher;

namespace {

// The UAA answers /oauth/token with the given status and body.
struct FakeUaa {
  resttest::TestServer srv;
  httplib::Request seen;
  int hits = 0;

  FakeUaa(int status, std::string body, std::string type = "application/json") {
    srv.server.Post("/oauth/token", [=, this](const httplib::Request& req, httplib::Response& res) {
      seen = req;
      ++hits;
      res.status = status;
      if (!body.empty()) res.set_content(body, type.c_str());
    });
    srv.start();
  }
  kestrix::Result<tr::Tokens> refresh(const std::string& token = "old-refresh") {
    return tr::NewUAATokenRefresher(srv.url())->Refresh(token);
  }
};

}  // namespace

TEST(UaaRefresh, SendsTheRefreshGrantAndReturnsTheStoredForm) {
  FakeUaa uaa(200, R"({"access_token":"AT","token_type":"bearer","refresh_token":"RT","expires_in":3599})");
  auto got = uaa.refresh("r&t 1");
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(got.value.accessToken, "bearer AT");
  EXPECT_EQ(got.value.refreshToken, "RT");

  EXPECT_EQ(uaa.seen.method, "POST");
  EXPECT_EQ(uaa.seen.path, "/oauth/token");
  EXPECT_EQ(uaa.seen.get_header_value("Authorization"), "Basic Y2Y6");
  EXPECT_EQ(uaa.seen.get_header_value("Accept"), "application/json");
  EXPECT_EQ(uaa.seen.get_header_value("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(uaa.seen.body, "grant_type=refresh_token&refresh_token=r%26t+1&scope=");
}

TEST(UaaRefresh, FailuresBecomeErrorsAndNoTokens) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string want;
  } cases[] = {
      {"invalid token", 401, R"({"error":"invalid-token","error_description":"expired"})",
       "Invalid auth token: expired"},
      {"other code", 400, R"({"error":"invalid_grant","error_description":"bad grant"})",
       "Error response from server. StatusCode: 400; description: bad grant"},
      {"body not JSON", 502, "gateway down", "Error response from server. Status code: 502; message: gateway down"},
      // A refusal that names no error code must not pass for a new token.
      {"JSON without error", 403, R"({"message":"no"})", "Error response from server. StatusCode: 403; description: "},
      {"empty success body", 200, "", "empty response body"},
  };
  for (const auto& c : cases) {
    FakeUaa uaa(c.status, c.body);
    auto got = uaa.refresh();
    EXPECT_EQ(uaa.hits, 1) << c.name;
    ASSERT_TRUE(got.err) << c.name;
    EXPECT_EQ(got.err.message(), c.want) << c.name;
    EXPECT_EQ(got.value.accessToken, "") << c.name;
  }
}

TEST(UaaRefresh, TransportErrorIsReturned) {
  resttest::TestServer srv;
  srv.start();
  std::string url = srv.url();
  srv.server.stop();
  auto got = tr::NewUAATokenRefresher(url)->Refresh("x");
  EXPECT_TRUE(got.err);
  EXPECT_NE(got.err.message().find("oauth/token"), std::string::npos) << got.err.message();
}
