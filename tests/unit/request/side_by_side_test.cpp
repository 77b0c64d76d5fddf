#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "containers-plugin/request/request_client.hpp"
#include "fixtures.hpp"
#include "unit/support/test_server.hpp"

using vc::request::Finished;
using vc::request::FinishedQueue;
using vc::request::HttpResponse;
using vc::request::NewRequestClient;
using vc::request::ParseMultiple;
using vc::request::RequestClient;

namespace {

RequestClient answered(std::optional<std::pair<std::string, std::string>> statusAndBody) {
  RequestClient c = NewRequestClient();
  if (statusAndBody) {
    HttpResponse r;
    r.status = statusAndBody->first;
    r.code = std::stol(r.status);
    r.body = statusAndBody->second;
    c.Response = r;
  }
  return c;
}

const std::string kNetworkMessage = "\nError getting response, check your network connection.\n";

}  // namespace

TEST(ParseMultiple, MessagesStayWithTheirRequestWhateverTheArrivalOrder) {
  reqtest::UiCapture ui;
  const std::vector<std::vector<std::size_t>> orders = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};
  for (const auto& order : orders) {
    std::vector<RequestClient> clients = {answered({{"200 OK", "a"}}), answered({{"404 Not Found", "no such group"}}),
                                          answered({{"204 No Content", ""}})};
    FinishedQueue queue;
    for (std::size_t i : order) queue.Push(Finished{i, clients[i]});
    auto result = ParseMultiple(queue, 3);
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.messages, (std::vector<std::string>{"", "\nno such group\n", ""}))
        << order[0] << order[1] << order[2];
  }
  EXPECT_EQ(ui.text(), "");  // nothing printed
}

TEST(ParseMultiple, EachKindOfOutcome) {
  reqtest::UiCapture ui;
  FinishedQueue queue;
  RequestClient broken = answered({{"200 OK", "partial"}});
  broken.Response->readError = kestrix::Error("connection reset");
  queue.Push(Finished{3, broken});
  queue.Push(Finished{0, answered(std::nullopt)});
  queue.Push(Finished{2, answered({{"500 Internal Server Error", "oops"}})});
  queue.Push(Finished{1, answered({{"401 Unauthorized", "expired"}})});
  auto result = ParseMultiple(queue, 4);
  EXPECT_TRUE(result.failed);
  ASSERT_EQ(result.messages.size(), 4u);
  EXPECT_EQ(result.messages[0], kNetworkMessage);
  EXPECT_EQ(result.messages[1],
            "A problem occurred with your login state. Your session might have expired, or there might be a different "
            "problem. Use \"kestrix login\" to log in again.");
  EXPECT_EQ(result.messages[2], "\noops\n");
  EXPECT_EQ(result.messages[3], "");  // read error, then a success status: failed stays set
  EXPECT_EQ(ui.text(), "");
}

TEST(ParseMultiple, AllSucceeded) {
  FinishedQueue queue;
  queue.Push(Finished{1, answered({{"202 Accepted", ""}})});
  queue.Push(Finished{0, answered({{"200 OK", ""}})});
  auto result = ParseMultiple(queue, 2);
  EXPECT_FALSE(result.failed);
  EXPECT_EQ(result.messages, (std::vector<std::string>{"", ""}));
}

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

  FinishedQueue queue;
  vc::request::DoSideBySide(build(), queue);
  auto result = ParseMultiple(queue, names.size());
  EXPECT_EQ(answerOrder, (std::vector<int>{3, 2, 1, 0}));
  EXPECT_TRUE(result.failed);
  EXPECT_EQ(result.messages, (std::vector<std::string>{"", "\nin use\n", "", ""}));

  // The form that hands the clients back in the order given.
  answerOrder.clear();
  gate = std::make_unique<Gate>(4);
  std::vector<RequestClient> done = vc::request::DoSideBySide(build());
  ASSERT_EQ(done.size(), 4u);
  for (std::size_t i = 0; i < done.size(); ++i) {
    ASSERT_TRUE(done[i].Response.has_value()) << i;
    EXPECT_EQ(done[i].Response->code, names[i] == "bad" ? 409 : 204) << i;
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
  FinishedQueue queue;
  vc::request::DoSideBySide(std::move(clients), queue);
  auto result = ParseMultiple(queue, 2);
  EXPECT_TRUE(result.failed);
  EXPECT_EQ(result.messages, (std::vector<std::string>{kNetworkMessage, kNetworkMessage}));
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
    FinishedQueue queue;
    std::vector<std::size_t> progress;
    vc::request::DoSideBySide(
        std::move(clients), queue, [&](std::size_t done, std::size_t) { progress.push_back(done); },
        static_cast<std::size_t>(c.cap));
    auto result = ParseMultiple(queue, static_cast<std::size_t>(c.requests));
    const std::string label = std::to_string(c.requests) + " with cap " + std::to_string(c.cap);
    EXPECT_EQ(result.messages, expected) << label;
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
