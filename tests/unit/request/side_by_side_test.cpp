#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "containers-plugin/request/request_client.hpp"
#include "fixtures.hpp"
#include "unit/support/test_server.hpp"

using vc::request::HttpResponse;
using vc::request::NewRequestClient;
using vc::request::RequestClient;

// The server answers nothing until all four requests are waiting, so the
// test only passes if they were sent together; then it answers the last one
// first.
class Gate {
 public:
  explicit Gate(int n) : n_(n) {}
  // false when the others never came.
  bool arriveAndWaitTurn(int index) {
    std::unique_lock<std::mutex> lock(mu_);
    ++arrived_;
    cv_.notify_all();
    if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_ == n_; })) return false;
    // Answer in reverse order of the index.
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return turn_ == index; });
  }
  void done() {
    std::lock_guard<std::mutex> lock(mu_);
    --turn_;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_;
  int arrived_ = 0;
  int turn_ = 3;
};

TEST(SideBySide, RequestsAreInFlightTogetherAndKeepTheirPositions) {
  resttest::TestServer srv;
  auto gate = std::make_unique<Gate>(4);
  std::mutex orderMu;
  std::vector<int> answerOrder;
  srv.server.Delete(R"(/v3/groups/(\w+))", [&](const httplib::Request& req, httplib::Response& res) {
    int index = std::stoi(req.get_param_value("i"));
    if (!gate->arriveAndWaitTurn(index)) {
      res.status = 503;
      res.set_content("gate timed out", "text/plain");
      return;
    }
    {
      std::lock_guard<std::mutex> lock(orderMu);
      answerOrder.push_back(index);
    }
    res.status = req.matches[1] == "bad" ? 409 : 204;
    if (res.status == 409) res.set_content("in use", "text/plain");
    gate->done();
  });
  srv.start();

  const std::vector<std::string> names = {"a", "bad", "c", "d"};
  auto build = [&] {
    std::vector<RequestClient> clients;
    for (std::size_t i = 0; i < names.size(); ++i) {
      RequestClient c = NewRequestClient();
      c.Delete(srv.url("/v3/groups/" + names[i] + "?i=" + std::to_string(i)));
      clients.push_back(std::move(c));
    }
    return clients;
  };

  // Each client comes back in the order given, whatever the order of the answers, and
  // finished(position) names each one as it ends.
  std::vector<std::size_t> finished;
  std::vector<RequestClient> done = vc::request::DoSideBySide(build(), [&](std::size_t i) { finished.push_back(i); });
  EXPECT_EQ(answerOrder, (std::vector<int>{3, 2, 1, 0}));
  std::vector<std::size_t> sortedFinished = finished;
  std::sort(sortedFinished.begin(), sortedFinished.end());
  EXPECT_EQ(sortedFinished, (std::vector<std::size_t>{0, 1, 2, 3}));
  ASSERT_EQ(done.size(), 4u);
  for (std::size_t i = 0; i < done.size(); ++i) {
    ASSERT_TRUE(done[i].Response.has_value()) << i;
    EXPECT_EQ(done[i].Response->code, names[i] == "bad" ? 409 : 204) << i;
    EXPECT_EQ(done[i].Response->body, names[i] == "bad" ? "in use" : "") << i;
    EXPECT_EQ(done[i].Url, srv.url("/v3/groups/" + names[i] + "?i=" + std::to_string(i)));
  }
}

TEST(SideBySide, AClientThatCannotBeBuiltFinishesWithoutResponse) {
  reqtest::UiCapture ui;
  std::vector<RequestClient> clients;
  clients.push_back(NewRequestClient());  // no method
  RequestClient bad = NewRequestClient();
  bad.Get("http://127.0.0.1:1/x%zz");
  clients.push_back(std::move(bad));
  std::vector<RequestClient> done = vc::request::DoSideBySide(std::move(clients));
  ASSERT_EQ(done.size(), 2u);
  for (const auto& c : done) {
    EXPECT_FALSE(c.Response.has_value());
    EXPECT_FALSE(c.Failure.has_value());  // never sent: no transfer failed
    EXPECT_FALSE(c.Errors.empty());       // why it could not be built
  }
  EXPECT_EQ(done[0].Errors[0].message(), "No method specified");
  EXPECT_EQ(ui.text(), "");
}

// The server holds each request until as many as the cap allow are waiting
// together (or all that remain), and a moment more; so a runner that sends
// fewer never gets an answer, and one that sends more than the cap is seen
// doing so.
class CapGate {
 public:
  CapGate(int total, int cap) : total_(total), cap_(cap) {}
  // false when the expected company never came.
  bool arriveAndWait() {
    std::unique_lock<std::mutex> lock(mu_);
    ++inFlight_;
    most_ = std::max(most_, inFlight_);
    cv_.notify_all();
    const bool full =
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return inFlight_ >= std::min(cap_, total_ - answered_); });
    // A moment longer, so that a runner past its cap is caught at it.
    cv_.wait_for(lock, std::chrono::milliseconds(50), [&] { return inFlight_ > cap_; });
    --inFlight_;
    ++answered_;
    cv_.notify_all();
    return full;
  }
  int most() {
    std::lock_guard<std::mutex> lock(mu_);
    return most_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int total_;
  int cap_;
  int inFlight_ = 0;
  int answered_ = 0;
  int most_ = 0;
};

TEST(SideBySide, NoMoreThanTheCapInFlightAndEveryOutcomeInPlace) {
  // The test server answers on eight threads: caps below that are visible.
  struct Case {
    int requests;
    int cap;
  };
  resttest::TestServer srv;
  std::unique_ptr<CapGate> gate;
  srv.server.Delete(R"(/v3/groups/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    if (!gate->arriveAndWait()) {
      res.status = 503;
      res.set_content("gate timed out", "text/plain");
      return;
    }
    const int n = std::stoi(req.matches[1]);
    res.status = n % 4 == 1 ? 409 : 204;
    if (res.status == 409) res.set_content("in use " + std::to_string(n), "text/plain");
  });
  srv.start();
  for (const Case c : {Case{10, 3}, Case{7, 1}, Case{5, 5}, Case{3, 6}}) {
    gate = std::make_unique<CapGate>(c.requests, c.cap);
    std::vector<RequestClient> clients;
    std::vector<std::string> expected;
    for (int i = 0; i < c.requests; ++i) {
      RequestClient client = NewRequestClient();
      client.Delete(srv.url("/v3/groups/" + std::to_string(i)));
      clients.push_back(std::move(client));
      expected.push_back(i % 4 == 1 ? "\nin use " + std::to_string(i) + "\n" : "");
    }
    std::vector<std::size_t> progress;
    std::vector<RequestClient> done = vc::request::DoSideBySide(
        std::move(clients), [&](std::size_t i) { progress.push_back(i); }, static_cast<std::size_t>(c.cap));
    const std::string label = std::to_string(c.requests) + " with cap " + std::to_string(c.cap);
    std::vector<std::string> outcomes;
    for (const auto& d : done)
      outcomes.push_back(!d.Response ? "no answer" : d.Response->code == 409 ? "\n" + d.Response->body + "\n" : "");
    EXPECT_EQ(outcomes, expected) << label;
    EXPECT_EQ(gate->most(), std::min(c.requests, c.cap)) << label;
    EXPECT_EQ(progress.size(), static_cast<std::size_t>(c.requests)) << label;
  }
}

TEST(SideBySide, TheCapFollowsTheDescriptorLimit) {
  struct Case {
    std::uint64_t softLimit;
    std::size_t cap;
  };
  for (const Case c : {Case{1024, 64}, Case{1048576, 64}, Case{256, 64}, Case{255, 63}, Case{128, 32}, Case{7, 1},
                       Case{3, 1}, Case{0, 1}}) {
    EXPECT_EQ(vc::request::InFlightCap(c.softLimit), c.cap) << c.softLimit;
  }
}
