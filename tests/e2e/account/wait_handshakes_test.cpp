// The account handlers over mutual TLS on port 8443, in process.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "containers-plugin/commands/account/account_plugin.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/progress.hpp"
#include "unit/support/handler_env.hpp"

namespace {

namespace account = vc::account;

class WaitMtls : public ::testing::Test {
 protected:
  handlertest::HandlerEnv h{handlertest::Mode::Certificate};
};

TEST_F(WaitMtls, LongWaitResumesOneTlsSession) {
  h.sandbox.addGroup("web", 1);
  h.sandbox.setTransient("web", 19);
  std::ostringstream err;
  kestrix::terminal::Progress progress(err, false);
  // The pauses pass at once: what is counted is the handshakes, not the time.
  std::chrono::steady_clock::time_point now{};
  const account::WaitClock clock{[&] { return now; },
                                 [&](std::chrono::steady_clock::time_point until) {
                                   now = until;
                                   return true;
                                 },
                                 [] { return false; }};
  const auto before = h.sandbox.tlsCounts();
  account::WaitStatus(h.env, {"wait", "status", "web"}, progress, clock);
  const auto after = h.sandbox.tlsCounts();
  EXPECT_EQ(h.out(), "OK\n");

  auto reqs = h.sandbox.requests("GET", "/v3/containers/web/status");
  ASSERT_EQ(reqs.size(), 20u);
  for (const auto& r : reqs) {
    EXPECT_TRUE(r.clientCert.has_value());
    EXPECT_FALSE(r.hasHeader("X-Auth-Token"));
    EXPECT_EQ(r.status, 200);
  }
  const long handshakes = after.handshakes - before.handshakes;
  const long resumed = after.resumed - before.resumed;
  RecordProperty("handshakes", static_cast<int>(handshakes));
  RecordProperty("resumed", static_cast<int>(resumed));
  std::cerr << "20 polls: " << handshakes << " TLS handshakes, " << resumed << " of them resumed\n";
  // Only the first connection pays for a full handshake with the certificate.
  EXPECT_EQ(handshakes - resumed, 1);
}

}  // namespace
