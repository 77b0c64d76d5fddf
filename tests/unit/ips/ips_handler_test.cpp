// The public IP address commands run in this process against the fake
// service in developer mode: what each one sends and prints, byte for byte.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "containers-plugin/commands/ips/ip_plugin.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/progress.hpp"
#include "unit/support/fake_env.hpp"

namespace {

// Runs the address commands against a fake service and compares their printed text and recorded
// requests with literal expectations. A test queues answers, calls a command with its words, the
// command's own name first, and reads the output from h.out() or, for a failing command, from
// h.ending. only() then looks up the recorded call and checks what single requests have in common.
// The fixture is built anew for each test, so nothing recorded in one reaches the next; within a
// test, clearOut() separates the output of successive commands.
class IpHandlers : public ::testing::Test {
 protected:
  // The one request of a command: the token headers alone and the body null.
  handlertest::FakeCall only(const std::string& method, const std::string& path) {
    // EXPECT is used because ASSERT cannot return from a function with a result. A missing call
    // therefore records a failure and yields an empty FakeCall instead of indexing an empty list.
    auto reqs = h.fake.calls(method, path);
    EXPECT_EQ(reqs.size(), 1u) << method << " " << path;
    if (reqs.empty()) return {};
    const auto& q = reqs[0];
    // The whole map is compared, so one extra header, such as a content type, fails the test too.
    const vc::HeaderMap tokens{{"X-Auth-Token", h.token}, {"X-Auth-Project-Id", handlertest::FakeEnv::kSpaceGuid}};
    EXPECT_EQ(q.headers, tokens);
    EXPECT_FALSE(q.certificate());
    EXPECT_EQ(q.body, "null");
    return q;
  }
  // The addresses as the service lists them.
  void ips(const std::vector<std::pair<std::string, std::string>>& bound) {
    // Starting from an explicit array makes an empty list dump as [] rather than null.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [address, container] : bound) {
      // The double braces around ContainerId make an object; single braces would make an array of
      // two strings.
      list.push_back({{"IpAddress", address}, {"Bindings", {{"ContainerId", container}}}});
    }
    h.fake.answer("GET", "/v3/containers/floating-ips", 200, list.dump());
  }
  // The arguments are pasted in without JSON escaping, so they must hold no quotes or backslashes.
  static std::string notFound(const std::string& what, const std::string& name) {
    return R"({"code":"NOT_FOUND","message":")" + what + " '" + name + R"(' was not found"})";
  }

  handlertest::FakeEnv h;
};

TEST_F(IpHandlers, ListShowsCountBeforeTheTable) {
  ips({{"198.51.100.7", "c-0123"}, {"198.51.100.20", ""}});
  vc::ips::IPList(h.env, {"ips"});
  // The first column is as wide as its longest cell plus three spaces: 13 + 3 = 16 here. Cells of
  // the last column are not padded to the header's width, so an address without a container ends
  // in 3 + 3 = 6 spaces.
  EXPECT_EQ(h.out(),
            "Listing IP addresses in 'demo-org'...\n"
            "Number of allocated public IP addresses: 2\n"
            "\n"
            "IP Address      Container ID   \n"
            "198.51.100.7    c-0123   \n"
            "198.51.100.20      \n"
            "\n");
  // The answer is found by path alone; the query shows only in the target.
  EXPECT_EQ(only("GET", "/v3/containers/floating-ips").target, "/v3/containers/floating-ips?all=true");
}

TEST_F(IpHandlers, EmptyListStillShowsCountAndHeader) {
  ips({});
  vc::ips::IPList(h.env, {"ips"});
  // Without rows the header alone sets the width, 10 + 3.
  EXPECT_EQ(h.out(),
            "Listing IP addresses in 'demo-org'...\n"
            "Number of allocated public IP addresses: 0\n"
            "\n"
            "IP Address   Container ID   \n"
            "\n");
}

TEST_F(IpHandlers, ListBodyThatIsNoListCountsNothing) {
  h.fake.answer("GET", "/v3/containers/floating-ips", 200, R"({"IpAddress":"198.51.100.7"})");
  vc::ips::IPList(h.env, {"ips"});
  EXPECT_NE(h.out().find("Number of allocated public IP addresses: 0\n"), std::string::npos) << h.out();
  EXPECT_EQ(h.out().find("198.51.100.7"), std::string::npos) << h.out();
}

TEST_F(IpHandlers, QuietListPrintsAddressesOnly) {
  ips({{"198.51.100.7", "c-0123"}, {"198.51.100.20", ""}});
  vc::ips::IPList(h.env, {"ips", "-q"});
  EXPECT_EQ(h.out(), "198.51.100.7\n198.51.100.20\n");
}

TEST_F(IpHandlers, RequestShowsTheBodyAsReceived) {
  // Two answers on one route are handed out in order: the first command gets .10, the second .11.
  // The quotes belong to the body; the plain form prints them and -q strips them.
  h.fake.answer("POST", "/v3/containers/floating-ips/request", 201, "\"198.51.100.10\"");
  h.fake.answer("POST", "/v3/containers/floating-ips/request", 201, "\"198.51.100.11\"");
  vc::ips::IPRequest(h.env, {"request"});
  EXPECT_EQ(h.out(), "OK\nIP address \"198.51.100.10\" was obtained.\n");
  // This must come before the second request, because only() accepts exactly one recorded call and
  // clearOut() does not forget calls.
  only("POST", "/v3/containers/floating-ips/request");

  h.clearOut();
  vc::ips::IPRequest(h.env, {"request", "-q"});
  EXPECT_EQ(h.out(), "198.51.100.11\n");
  EXPECT_EQ(h.fake.calls("POST", "/v3/containers/floating-ips/request").size(), 2u);
}

TEST_F(IpHandlers, QuietRequestWithABodyTooShortToStrip) {
  struct Case {
    std::string body;
    std::string out;
  };
  // Stripping takes one character from each end, so it needs at least two: "7" stays whole, while
  // a bare pair of quotes becomes an empty line.
  for (const Case& c : std::vector<Case>{{"", "\n"}, {"7", "7\n"}, {"\"\"", "\n"}}) {
    // A new service for each case keeps one case's answer from being served to another.
    handlertest::FakeService fake;
    fake.answer("POST", "/v3/containers/floating-ips/request", 200, c.body);
    h.env.remote = &fake;
    h.clearOut();
    vc::ips::IPRequest(h.env, {"request", "-q"});
    EXPECT_EQ(h.out(), c.out) << "body: " << c.body;
  }
}

TEST_F(IpHandlers, RequestFailureShowsTheServiceBodyOnly) {
  h.fake.answer("POST", "/v3/containers/floating-ips/request", 409,
                R"({"code":"QUOTA_EXCEEDED","message":"the space may hold 0 public IP addresses"})");
  auto end = h.ending([&] { vc::ips::IPRequest(h.env, {"request"}); });
  EXPECT_EQ(end.status, 1);
  // The message is the body between two newlines, framed by "FAILED\n" before and "\n\n" after,
  // which gives the three newlines at the end.
  EXPECT_EQ(end.out,
            "FAILED\n\n{\"code\":\"QUOTA_EXCEEDED\",\"message\":\"the space may hold 0 public IP addresses\"}\n\n\n");
}

TEST_F(IpHandlers, ReleaseOfTwoReportsEachInCommandLineOrder) {
  h.fake.answer("POST", "/v3/containers/floating-ips/*/release", 204);
  std::ostringstream err;
  // With true the count line is written to err; the test with a failing address passes false and
  // expects err to stay empty.
  kestrix::terminal::Progress progress(err, true);
  vc::ips::IPRelease(h.env, {"release", "198.51.100.20", "198.51.100.7"}, progress);
  EXPECT_EQ(h.out(),
            "OK\nIP address 198.51.100.20 was released.\n"
            "OK\nIP address 198.51.100.7 was released.\n");
  // The count line is rewritten in place and gone before the report.
  EXPECT_EQ(err.str(), "\r1 of 2 done\x1b[K\r2 of 2 done\x1b[K\r\x1b[K");
  const auto& reqs = h.fake.calls();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/v3/containers/floating-ips/198.51.100.20/release");
  EXPECT_EQ(reqs[1].target, "/v3/containers/floating-ips/198.51.100.7/release");
  // only() does not fit here, since it demands a single matching call and a release sends one per
  // address.
  for (const auto& q : reqs) {
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.header("X-Auth-Token"), h.token);
    EXPECT_EQ(q.body, "null");
    EXPECT_FALSE(q.hasHeader("Content-Type"));
  }
}

TEST_F(IpHandlers, ReleaseWithOneFailureReportsEveryAddress) {
  const std::string missing = "\n{\"code\":\"NOT_FOUND\",\"message\":\"IP address '198.51.100.99' was not found\"}\n";
  struct Case {
    std::vector<std::string> words;
    std::string report;
  };
  // The messages are joined by one newline in command line order. The failing body brings its own
  // newline on both sides, so a blank line appears between the two. Having the failure first and
  // last shows that it does not stop the other release.
  const std::vector<Case> cases = {
      {{"release", "198.51.100.7", "198.51.100.99"}, "IP address 198.51.100.7 was released.\n" + missing},
      {{"release", "198.51.100.99", "198.51.100.8"}, missing + "\nIP address 198.51.100.8 was released."},
  };
  for (const auto& c : cases) {
    handlertest::FakeService fake;
    fake.answer("POST", "/v3/containers/floating-ips/198.51.100.99/release", 404,
                notFound("IP address", "198.51.100.99"));
    for (const auto& a : c.words) {
      // Skips the command word and the address that already has its 404.
      if (a != "release" && a != "198.51.100.99")
        fake.answer("POST", "/v3/containers/floating-ips/" + a + "/release", 204);
    }
    h.env.remote = &fake;
    h.clearOut();
    std::ostringstream err;
    kestrix::terminal::Progress progress(err, false);
    auto end = h.ending([&] { vc::ips::IPRelease(h.env, c.words, progress); });
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.out, "FAILED\n" + c.report + "\n\n");
    EXPECT_EQ(err.str(), "");
    // Every address was asked for, the failing one included.
    EXPECT_EQ(fake.calls().size(), 2u);
  }
}

// The slash must be sent as %2F; left as typed, "../groups" would climb out of floating-ips to
// another path. No answer is queued, hence status 1, and the target is what counts.
TEST_F(IpHandlers, ReleaseOfAnAddressWithASlashStaysOnePathStep) {
  auto end = h.ending([&] { vc::ips::IPRelease(h.env, {"release", "../groups"}); });
  EXPECT_EQ(end.status, 1);
  const auto& reqs = h.fake.calls();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v3/containers/floating-ips/..%2Fgroups/release");
}

TEST_F(IpHandlers, BindThenUnbind) {
  const std::string id = "c-web-1";
  // This prefix stops inside the ContainerId string. Adding the id closes it as bound, adding only
  // the quote and braces leaves the id empty.
  const std::string ip = R"({"IpAddress":"198.51.100.7","Bindings":{"ContainerId":")";
  h.fake.answer("POST", "/v3/containers/" + id + "/floating-ips/198.51.100.7/bind", 200, ip + id + "\"}}");
  h.fake.answer("POST", "/v3/containers/" + id + "/floating-ips/198.51.100.7/unbind", 200, ip + "\"}}");

  // The command takes the address first, but the path puts the container first.
  vc::ips::IPBind(h.env, {"bind", "198.51.100.7", id});
  EXPECT_EQ(h.out(), "OK\nThe IP address was bound successfully.\n");
  EXPECT_EQ(only("POST", "/v3/containers/*/floating-ips/*/bind").target,
            "/v3/containers/" + id + "/floating-ips/198.51.100.7/bind");

  h.clearOut();
  vc::ips::IPUnbind(h.env, {"unbind", "198.51.100.7", id});
  EXPECT_EQ(h.out(), "OK\nThe IP address was unbound successfully.\n");
  EXPECT_EQ(only("POST", "/v3/containers/*/floating-ips/*/unbind").target,
            "/v3/containers/" + id + "/floating-ips/198.51.100.7/unbind");
  // Two calls in total means neither command sent a further request, such as a lookup.
  EXPECT_EQ(h.fake.calls().size(), 2u);
}

TEST_F(IpHandlers, BindToAnUnknownContainerPrintsNoSuccess) {
  h.fake.answer("POST", "/v3/containers/nope/floating-ips/198.51.100.7/bind", 404, notFound("Container", "nope"));
  auto end = h.ending([&] { vc::ips::IPBind(h.env, {"bind", "198.51.100.7", "nope"}); });
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.out, "FAILED\n\n{\"code\":\"NOT_FOUND\",\"message\":\"Container 'nope' was not found\"}\n\n\n");
}

}  // namespace
