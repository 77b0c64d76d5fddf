// What commands cost on the wire: connections, full TLS handshakes and exchanges, counted
// through the latency relay. A change that makes a command open another connection, pay
// another full handshake or send another request fails here; no time is asserted (the
// times are bench/round-trips' business).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "e2e/init/fake_docker.hpp"
#include "e2e/support/harness.hpp"
#include "e2e/support/relayed_sandbox.hpp"

namespace {

struct Row {
  std::string name;
  std::vector<std::string> words;
  long exchanges;  // exactly
  // Connections and full handshakes: at least what the command cannot avoid, at most what
  // it takes today. Side-by-side sends may resume earlier TLS state or reuse a finished
  // connection, depending on timing, so there only the upper bound holds.
  long leastConnections;
  long mostConnections;
  long mostFullHandshakes;
  std::function<void(vcsandbox::Sandbox&)> before = [](vcsandbox::Sandbox&) {};
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class RoundTrips : public ::testing::TestWithParam<Row> {
 protected:
  RoundTrips() : docker(home), wire(home) {
    auto& sb = wire.sandbox();
    sb.addGroup("web", 2);
    for (const char* name : {"a", "b", "c", "d", "e", "gone"}) sb.addGroup(name);
    for (const char* ip : {"198.51.100.1", "198.51.100.2", "198.51.100.3"}) sb.addIp(ip);
  }

  e2e::RunResult run(const std::vector<std::string>& words) {
    auto env = docker.env();
    // The calls made with the token headers verify the service against the system's roots.
    env["SSL_CERT_FILE"] = wire.sandbox().caFile().string();
    return home.run(words, env);
  }

  e2e::TempHome home;
  e2e::FakeDocker docker;
  e2e::RelayedSandbox wire;
};

TEST_P(RoundTrips, CountsOnTheWire) {
  const Row& row = GetParam();
  row.before(wire.sandbox());
  e2e::RunResult r;
  auto c = wire.count([&] { r = run(row.words); });
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(c.exchanges, row.exchanges);
  EXPECT_GE(c.connections, row.leastConnections);
  EXPECT_LE(c.connections, row.mostConnections);
  // A fresh process has no TLS state to resume, so its first connection pays in full.
  EXPECT_GE(c.fullHandshakes, 1);
  EXPECT_LE(c.fullHandshakes, row.mostFullHandshakes);
  EXPECT_EQ(c.fullHandshakes + c.resumedHandshakes, c.connections);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, RoundTrips,
    ::testing::Values(
        Row{"groups", {"groups"}, 1, 1, 1, 1}, Row{"group_inspect", {"group-inspect", "web"}, 1, 1, 1, 1},
        Row{"group_remove_one", {"group-remove", "gone"}, 1, 1, 1, 1},
        // The token headers travel without the certificate: a connection of their own.
        Row{"namespace_set",
            {"namespace-set", "acme"},
            1,
            1,
            1,
            1,
            [](vcsandbox::Sandbox& sb) { sb.setNamespace(""); }},
        // A certificate fetched with the token headers, then used: it cannot ride on the
        // connection opened without it.
        Row{"init", {"init"}, 2, 2, 2, 2},
        // Two calls with the token headers share one connection; the two with the
        // certificate share a second.
        Row{"reprovision", {"reprovision", "-f"}, 4, 2, 2, 2},
        // All five side by side: none is answered until all five wait at once, so each
        // holds a connection of its own.
        Row{"info",
            {"info"},
            5,
            5,
            5,
            5,
            [](vcsandbox::Sandbox& sb) {
              sb.addOverride({.method = "GET", .path = "/v3/*", .gate = 5, .gateTimeout = std::chrono::seconds(10)});
            }},
        Row{"group_remove_five", {"group-remove", "a", "b", "c", "d", "e"}, 5, 1, 5, 5},
        Row{"ip_release_three", {"ip-release", "198.51.100.1", "198.51.100.2", "198.51.100.3"}, 3, 1, 3, 3}),
    [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// The relay forwards a long answer whole and in order, across many chunks.
TEST(LatencyRelay, LongAnswerArrivesWholeAndInOrder) {
  e2e::TempHome home;
  e2e::RelayedSandbox wire(home);
  std::string expected;
  // The quiet listing prints each group's Id, in the service's order.
  for (int i = 0; i < 1000; ++i) expected += wire.sandbox().addGroup("group-" + std::to_string(i)) + "\n";
  e2e::RunResult r;
  const auto before = wire.relay().counts();
  auto c = wire.count([&] { r = home.run({"groups", "-q"}); });
  ASSERT_EQ(r.status, 0) << r.err;
  // Compared whole but reported briefly: where the first byte differs.
  const auto differ = std::mismatch(r.out.begin(), r.out.end(), expected.begin(), expected.end());
  EXPECT_TRUE(r.out == expected) << "output of " << r.out.size() << " bytes, expected " << expected.size()
                                 << "; first difference at byte " << (differ.first - r.out.begin());
  const auto moved = wire.relay().counts() - before;
  EXPECT_GT(moved.chunksToClient, 2);
  EXPECT_GT(moved.bytesToClient, static_cast<long>(expected.size()));
  EXPECT_EQ(c.connections, 1);
}

}  // namespace
