#include "kestrix-cli-sdk/common/rest/rest.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "kestrix-cli-sdk/common/abort/abort.hpp"
#include "kestrix-cli-sdk/common/interrupt/interrupt.hpp"
#include "kestrix-cli-sdk/common/rest/curl_support.hpp"
#include "unit/support/test_server.hpp"

namespace rest = kestrix::rest;

TEST(CanonicalHeaderKey, FollowsTheHeaderNameForm) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"content-type", "Content-Type"},
      {"X-AUTH-TOKEN", "X-Auth-Token"},
      {"accept", "Accept"},
      {"x-auth-project-id", "X-Auth-Project-Id"},
      {"", ""},
      {"bad name", "bad name"},  // not a header name: left alone
  };
  for (const auto& c : cases) EXPECT_EQ(rest::CanonicalHeaderKey(c.in), c.want) << c.in;
}

TEST(RequestBuild, HeadersAreCanonicalAndSetReplacesAdd) {
  auto built = rest::Request("GET", "http://h/p").Add("x-one", "a").Add("X-ONE", "b").Set("accept", "x").Build();
  ASSERT_FALSE(built.err);
  EXPECT_EQ(built.value.header["X-One"], (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(built.value.header["Accept"], (std::vector<std::string>{"x"}));
  EXPECT_FALSE(built.value.body.has_value());
  auto replaced = rest::Request("GET", "http://h/p").Add("x-one", "a").Set("x-one", "c").Build();
  EXPECT_EQ(replaced.value.header["X-One"], (std::vector<std::string>{"c"}));
}

TEST(RequestBuild, QueryValuesJoinTheExistingQueryWithNamesAscending) {
  struct Case {
    std::string raw;
    std::vector<std::pair<std::string, std::string>> add;
    std::string want;
  } cases[] = {
      {"http://h/p?b=2&a=1", {{"a", "3"}}, "http://h/p?a=1&a=3&b=2"},
      {"http://h/p", {{"q", "x y&z"}, {"c", "1"}}, "http://h/p?c=1&q=x+y%26z"},
      {"http://h/p?keep=1#frag", {{"a", "b"}}, "http://h/p?a=b&keep=1#frag"},
      {"http://h/p?raw=%zz", {}, "http://h/p?raw=%zz"},  // no query values: URL unchanged
  };
  for (const auto& c : cases) {
    rest::Request r("GET", c.raw);
    for (const auto& [k, v] : c.add) r.Query(k, v);
    auto built = r.Build();
    ASSERT_FALSE(built.err) << c.raw;
    EXPECT_EQ(built.value.url, c.want) << c.raw;
  }
}

TEST(RequestBuild, UnparsableUrlWithQueryValuesIsAnError) {
  auto built = rest::Request("GET", "::not a url").Query("a", "b").Build();
  EXPECT_TRUE(built.err);
}

TEST(RequestBuild, FormBodyIsUrlEncodedWithNamesAscending) {
  auto built = rest::Request("POST", "http://h/t").Field("scope", "").Field("b", "x&y").Field("a", "1 2").Build();
  ASSERT_FALSE(built.err);
  EXPECT_EQ(*built.value.body, "a=1+2&b=x%26y&scope=");
  EXPECT_EQ(built.value.header["Content-Type"], (std::vector<std::string>{"application/x-www-form-urlencoded"}));
}

TEST(RequestBuild, MultipartEscapesNamesAndAddsFormValuesAfterFiles) {
  auto content = std::make_shared<std::istringstream>("DATA");
  auto built = rest::Request("POST", "http://h/up")
                   .Boundary("BOUND")
                   .Field("k", "v")
                   .File("up\"load", rest::File{"a\\b.txt", content, ""})
                   .File("typed", rest::File{"c.json", std::make_shared<std::istringstream>("{}"), "application/json"})
                   .Build();
  ASSERT_FALSE(built.err);
  EXPECT_EQ(*built.value.body,
            "--BOUND\r\n"
            "Content-Disposition: form-data; name=\"typed\"; filename=\"c.json\"\r\n"
            "Content-Type: application/json\r\n\r\n{}"
            "\r\n--BOUND\r\n"
            "Content-Disposition: form-data; name=\"up\\\"load\"; filename=\"a\\\\b.txt\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\nDATA"
            "\r\n--BOUND\r\n"
            "Content-Disposition: form-data; name=\"k\"\r\n\r\nv"
            "\r\n--BOUND--\r\n");
  EXPECT_EQ(built.value.header["Content-Type"], (std::vector<std::string>{"multipart/form-data; boundary=BOUND"}));
}

TEST(RequestBuild, BodyKinds) {
  auto bytes = rest::Request("PUT", "http://h").Body(rest::Bytes{"raw \x01"}).Build();
  EXPECT_EQ(*bytes.value.body, "raw \x01");
  auto reader = rest::Request("PUT", "http://h").Body(std::make_shared<std::istringstream>("streamed")).Build();
  EXPECT_EQ(*reader.value.body, "streamed");
  auto json = rest::Request("PUT", "http://h").Body(nlohmann::json{{"b", 1}, {"a", "x"}}).Build();
  EXPECT_EQ(*json.value.body, R"({"a":"x","b":1})");
  auto bad = rest::Request("PUT", "http://h").Body(nlohmann::json("\xff\xfe")).Build();
  ASSERT_TRUE(bad.err);
  EXPECT_EQ(bad.err.message().rfind("Invalid JSON request: ", 0), 0u) << bad.err.message();
}

class ClientDo : public ::testing::Test {
 protected:
  resttest::TestServer srv;
  httplib::Request seen;
};

TEST_F(ClientDo, AddsDefaultHeadersAndJsonTypesOnlyWhenAbsent) {
  srv.server.Post("/x", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req;
    res.set_content(R"({"ok":true})", "application/json");
  });
  srv.start();
  rest::Client client;
  client.DefaultHeader = {{"x-default", {"d1", "d2"}}, {"X-Mine", {"never"}}};
  bool ok = false;
  rest::Target success;
  success.decode = [&](const nlohmann::json& j) {
    ok = j.value("ok", false);
    return kestrix::Error();
  };
  auto done =
      client.Do(rest::Request("POST", srv.url("/x")).Set("X-Mine", "mine").Body(rest::Bytes{"{}"}), &success, nullptr);
  ASSERT_FALSE(done.err) << done.err.message();
  EXPECT_TRUE(ok);
  EXPECT_EQ(seen.get_header_value("X-Mine"), "mine");
  EXPECT_EQ(seen.get_header_value_count("X-Default"), 2u);
  EXPECT_EQ(seen.get_header_value("Accept"), "application/json");
  EXPECT_EQ(seen.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(seen.body, "{}");
}

TEST_F(ClientDo, NonJsonErrorBodyBecomesErrorResponse) {
  srv.server.Get("/x", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("boom 100%", "text/plain");
  });
  srv.start();
  rest::Target errorTarget;
  errorTarget.decode = [](const nlohmann::json&) { return kestrix::Error(); };
  auto done = rest::Client{}.Do(rest::Request("GET", srv.url("/x")), nullptr, &errorTarget);
  ASSERT_TRUE(done.errorResponse.has_value());
  EXPECT_EQ(done.err.message(), "Error response from server. Status code: 500; message: boom 100%");
  ASSERT_TRUE(done.response.has_value());
  EXPECT_EQ(done.response->statusCode, 500);
}

TEST_F(ClientDo, JsonErrorBodyGoesToTheErrorTargetWithoutError) {
  srv.server.Get("/x", [](const httplib::Request&, httplib::Response& res) {
    res.status = 400;
    res.set_content(R"({"error":"nope"})", "application/json");
  });
  srv.start();
  std::string code;
  rest::Target errorTarget;
  errorTarget.decode = [&](const nlohmann::json& j) {
    code = j.value("error", "");
    return kestrix::Error();
  };
  auto done = rest::Client{}.Do(rest::Request("GET", srv.url("/x")), nullptr, &errorTarget);
  EXPECT_FALSE(done.err) << done.err.message();
  EXPECT_EQ(code, "nope");
}

TEST_F(ClientDo, SuccessBodies) {
  srv.server.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  srv.server.Get("/text",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("abc", "text/plain"); });
  srv.server.Get("/bad",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("{", "application/json"); });
  srv.start();
  rest::Target decode;
  decode.decode = [](const nlohmann::json&) { return kestrix::Error(); };
  EXPECT_EQ(rest::Client{}.Do(rest::Request("GET", srv.url("/empty")), &decode, nullptr).err.message(),
            "empty response body");
  EXPECT_TRUE(rest::Client{}.Do(rest::Request("GET", srv.url("/bad")), &decode, nullptr).err);
  EXPECT_FALSE(rest::Client{}.Do(rest::Request("GET", srv.url("/empty")), nullptr, nullptr).err);
  std::ostringstream out;
  rest::Target writer;
  writer.writer = &out;
  EXPECT_FALSE(rest::Client{}.Do(rest::Request("GET", srv.url("/text")), &writer, nullptr).err);
  EXPECT_EQ(out.str(), "abc");
}

TEST(ClientDoTransport, NothingListeningIsAnErrorWithoutResponse) {
  resttest::TestServer srv;  // clears proxies
  srv.start();
  std::string url = srv.url("/x");
  srv.server.stop();
  auto done = rest::Client{}.Do(rest::Request("GET", url), nullptr, nullptr);
  EXPECT_TRUE(done.err);
  EXPECT_FALSE(done.response.has_value());
}

// libcurl's frames are C, so nothing may unwind through them: what a body
// receiver throws waits until libcurl has returned. A failure to take the
// body in fails the exchange; an abort that ends the command comes out of
// Outcome whole.
TEST(CurlTransfer, WhatABodyReceiverThrowsWaitsForLibcurlToReturn) {
  resttest::TestServer srv;
  srv.server.Get(
      "/list", [](const httplib::Request&, httplib::Response& res) { res.set_content("[1,2,3]", "application/json"); });
  srv.start();
  struct Case {
    const char* name;
    std::function<void()> receiver;
    bool abortComesOut;
  } cases[] = {
      {"a failure", [] { throw std::runtime_error("no room"); }, false},
      {"an abort", [] { throw kestrix::Abort::Message("stopped by the receiver"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kestrix::rest::curl::Exchange ex;
    ex.method = "GET";
    ex.url = srv.url("/list");
    ex.noProxy = true;
    ex.successBody = [&](std::string_view) { c.receiver(); };
    auto t = kestrix::rest::curl::Transfer::New(std::move(ex), kestrix::rest::DefaultLimits());
    ASSERT_FALSE(t.err) << t.err.message();
    CURLcode rc = CURLE_OK;
    ASSERT_NO_THROW(rc = curl_easy_perform(t.value->easy()));
    EXPECT_EQ(rc, CURLE_WRITE_ERROR);
    if (c.abortComesOut) {
      try {
        (void)t.value->Outcome(rc);
        ADD_FAILURE() << "the abort was lost";
      } catch (const kestrix::Abort& a) {
        EXPECT_EQ(a.message, "stopped by the receiver");
      }
    } else {
      auto outcome = t.value->Outcome(rc);
      ASSERT_TRUE(outcome.err);
      EXPECT_NE(outcome.err.message().find("the response body could not be taken in: no room"), std::string::npos)
          << outcome.err.message();
    }
  }
}

// Ctrl-C caught by a command while an answer is awaited: the transfer stops
// at once, and what comes out of Outcome is the interruption, not a network
// failure the command would report.
TEST(CurlTransfer, ACaughtSigintStopsATransferAwaitingItsAnswer) {
  resttest::TestServer srv;
  std::mutex mu;
  std::condition_variable cv;
  bool answer = false;
  const pthread_t caller = pthread_self();
  srv.server.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    pthread_kill(caller, SIGINT);
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return answer; });
    res.set_content("late", "text/plain");
  });
  srv.start();
  struct Answer {
    std::mutex& mu;
    std::condition_variable& cv;
    bool& answer;
    ~Answer() {
      {
        std::lock_guard lock(mu);
        answer = true;
      }
      cv.notify_all();
    }
  } releaseAtTheEnd{mu, cv, answer};

  const kestrix::interrupt::Catcher catcher;
  kestrix::rest::curl::Exchange ex;
  ex.method = "GET";
  ex.url = srv.url("/slow");
  ex.noProxy = true;
  auto t = kestrix::rest::curl::Transfer::New(std::move(ex), kestrix::rest::DefaultLimits());
  ASSERT_FALSE(t.err) << t.err.message();
  const CURLcode rc = curl_easy_perform(t.value->easy());
  EXPECT_EQ(rc, CURLE_ABORTED_BY_CALLBACK);
  EXPECT_THROW((void)t.value->Outcome(rc), kestrix::interrupt::Interrupted);
}

// A transfer that waits in silence tells the installed watcher what it waits
// for, under its own name, and then once that it no longer does, whether an
// answer came or the wait ran out; a quick transfer tells it nothing.
TEST(CurlTransfer, ASilenceAndItsEndAreToldToTheWatcher) {
  resttest::TestServer srv;
  srv.server.Get("/quick",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("[]", "text/plain"); });
  srv.server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::seconds(7));
    res.set_content("[]", "text/plain");
  });
  srv.start();
  // The kernel accepts connections here, but nothing ever answers: a TLS
  // handshake waits until the connect limit runs out.
  const int mute = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(mute, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  ASSERT_EQ(::bind(mute, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(mute, 4), 0);
  ASSERT_EQ(::getsockname(mute, reinterpret_cast<sockaddr*>(&at), &size), 0);
  const std::string muteHost = "127.0.0.1:" + std::to_string(ntohs(at.sin_port));
  const std::string srvHost = srv.url().substr(7);

  struct Heard {
    const void* transfer;
    std::optional<rest::Silence> silence;
  };
  std::mutex mu;
  std::vector<Heard> heard;
  rest::SetSilenceWatcher([&](const void* transfer, const std::optional<rest::Silence>& silence) {
    std::lock_guard lock(mu);
    heard.push_back({transfer, silence});
  });
  struct Case {
    const char* what;
    std::string url, host;
    bool silent, connected, answered;
    bool unbounded = false;  // sent without a stall limit
  } cases[] = {
      {"an answer that comes at once", srv.url("/quick"), srvHost, false, false, true},
      {"an answer that comes late", srv.url("/slow"), srvHost, true, true, true},
      {"a late answer awaited without a stall limit", srv.url("/slow"), srvHost, true, true, true, true},
      {"a TLS handshake that never ends", "https://" + muteHost + "/", muteHost, true, false, false},
  };
  // Side by side, so the test waits once; each transfer lives to the end, so
  // that no two share an address.
  std::vector<std::future<std::unique_ptr<rest::curl::Transfer>>> sends;
  for (const auto& c : cases) {
    sends.push_back(std::async(std::launch::async, [&c] {
      rest::curl::Exchange ex;
      ex.method = "GET";
      ex.url = c.url;
      ex.noProxy = true;
      rest::Limits limits = rest::DefaultLimits();
      limits.connectTimeoutMs = 7'000;
      if (c.unbounded) limits.stallSeconds = 0;
      auto t = rest::curl::Transfer::New(std::move(ex), limits);
      EXPECT_FALSE(t.err) << c.what;
      if (t.err) return std::unique_ptr<rest::curl::Transfer>();
      EXPECT_EQ(!t.value->Perform().err, c.answered) << c.what;
      return std::move(t.value);
    }));
  }
  std::vector<std::unique_ptr<rest::curl::Transfer>> transfers;
  for (auto& send : sends) transfers.push_back(send.get());
  std::vector<const void*> names;
  for (const auto& t : transfers) names.push_back(t.get());
  transfers.clear();  // a wait already over is not told again
  rest::SetSilenceWatcher(nullptr);
  ::close(mute);

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    ASSERT_NE(names[i], nullptr) << c.what;
    std::vector<std::optional<rest::Silence>> told;
    for (const auto& h : heard)
      if (h.transfer == names[i]) told.push_back(h.silence);
    if (!c.silent) {
      EXPECT_TRUE(told.empty()) << c.what;
      continue;
    }
    ASSERT_GE(told.size(), 2u) << c.what;
    EXPECT_FALSE(told.back().has_value()) << c.what << ": the end of the wait";
    for (std::size_t k = 0; k + 1 < told.size(); ++k) {
      ASSERT_TRUE(told[k].has_value()) << c.what << ": an end before the last word";
      EXPECT_EQ(told[k]->host, c.host) << c.what;
      EXPECT_EQ(told[k]->connected, c.connected) << c.what;
      EXPECT_EQ(told[k]->unbounded, c.unbounded) << c.what;
      EXPECT_GE(told[k]->seconds, rest::kSilenceNoticeSeconds) << c.what;
    }
  }
}
