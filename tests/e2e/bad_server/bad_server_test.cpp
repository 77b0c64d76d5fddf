// The clients against servers that misbehave: every case must end, with the
// network message or the service's failure, never hang, crash or pass for
// a success.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "containers-plugin/request/request_client.hpp"
#include "containers-plugin/request/request_service.hpp"
#include "e2e/bad_server/raw_server.hpp"
#include "kestrix-cli-sdk/common/rest/rest.hpp"
#include "kestrix-cli-sdk/kestrix/configuration/core_config/config_repository.hpp"
#include "kestrix-cli-sdk/kestrix/token_refresher/uaa_token_refresher.hpp"
#include "kestrix-cli-sdk/plugin/plugin_context.hpp"
#include "unit/request/fixtures.hpp"

using badserver::RawServer;
using vc::request::NewRequestClient;
using vc::request::RequestClient;
using namespace std::chrono_literals;

namespace {

// Runs the request client, the request service, the REST client and the token refresh against raw
// servers that stall, trickle, cut off or overfill their answers. A behaviour plays the server's
// side of a connection; a test starts a RawServer with it, points a client at its URL, mostly with
// shortened limits, and checks how the call ended. In the request client, Do() leaves either a
// Response or the Errors, and parse() afterwards turns that into a result or the printed failure.
// The limits and the pace and size of the behaviours depend on each other: changing one side can
// make a different limit end a case.
const std::string kNetwork = "\nError getting response, check your network connection.\n";
const std::string kLogin =
    "A problem occurred with your login state. Your session might have expired, or there might be a different "
    "problem. Use \"kestrix login\" to log in again.";

// Small enough that a stalled case ends in about a second.
kestrix::rest::Limits smallLimits() {
  kestrix::rest::Limits l;
  l.connectTimeoutMs = 1000;
  l.stallSeconds = 1;
  // The cap is 65,536 bytes. The 60,000-byte body of the framing test has to stay under it, and
  // endlessBody has to be able to pass it.
  l.maxBodyBytes = 64 * 1024;
  return l;
}

// ------------------------------------------------------------ behaviours

void silent(int conn, RawServer& s) {
  // The request is read first, so the client has finished sending and is waiting for the answer.
  // The result does not matter, as the loop stays silent either way and ends only when the server
  // stops.
  s.readRequest(conn);
  while (!s.stopping()) s.pause(100ms);
}

// Accepts the connection but never reads or answers: a TLS client waits in
// its handshake.
void silentBeforeRequest(int, RawServer& s) {
  while (!s.stopping()) s.pause(100ms);
}

// The X-Slow line is never ended, so the client gets a status line but no complete headers. The
// loop ends when the server stops or when the client has hung up and a send fails.
void headersOneBytePerSecond(int conn, RawServer& s) {
  if (!s.readRequest(conn)) return;
  if (!RawServer::send(conn, "HTTP/1.1 200 OK\r\nX-Slow: ")) return;
  while (!s.stopping() && RawServer::send(conn, "a")) s.pause(1000ms);
}

void endlessBody(int conn, RawServer& s) {
  if (!s.readRequest(conn)) return;
  // Without a Content-Length the body ends only when the connection closes, so the client cannot
  // refuse it by an announced size and has to count what arrives.
  if (!RawServer::send(conn, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n[")) return;
  // With the opening bracket, four chunks make 1 + 4 * 16,384 = 65,537 bytes, one more than the
  // cap of smallLimits().
  const std::string chunk(16 * 1024, ' ');
  while (!s.stopping() && RawServer::send(conn, chunk)) {
  }
}

// The text is captured by value because the behaviour runs after this function has returned.
// Nothing is sent before the request has been read, and the connection ends once the behaviour
// returns, which the answers without a length rely on.
RawServer::Behaviour answer(std::string raw) {
  return [raw](int conn, RawServer& s) {
    if (s.readRequest(conn)) RawServer::send(conn, raw);
  };
}

std::string response(const std::string& statusLine, const std::string& body) {
  return "HTTP/1.1 " + statusLine +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// One byte of the announced 100 arrives before the silence. The failure is TimedOut as with
// silent(), but answered is true.
void silentAfterTheAnswerBegan(int conn, RawServer& s) {
  if (!s.readRequest(conn)) return;
  if (!RawServer::send(conn, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[")) return;
  while (!s.stopping()) s.pause(100ms);
}

// Pairs a misbehaving server with the failure a client must report for it.
struct StallCase {
  // Also a selector: the test of the streamed cap runs the cases whose name contains "body", so
  // renaming a case can drop it from that test.
  const char* name;
  RawServer::Behaviour behaviour;
  // Why, as the failure tells it: its kind, and whether the answer had begun.
  kestrix::rest::FailureKind kind;
  bool answered;
};

// Only the server that is silent after accept counts as not answered. Bytes that are not HTTP at
// all still count as an answer that had begun.
std::vector<StallCase> transportFailures() {
  using kestrix::rest::FailureKind;
  // The announced body over the cap sends just 7 bytes and closes, yet must be TooLarge and not
  // Cut, so the announced length has to decide. The chunked body delivers one full chunk of 5
  // bytes but no closing chunk of size 0, which makes it Cut.
  return {
      {"silent after accept", silent, FailureKind::TimedOut, false},
      {"silent after the answer began", silentAfterTheAnswerBegan, FailureKind::TimedOut, true},
      {"headers one byte per second", headersOneBytePerSecond, FailureKind::TimedOut, true},
      {"endless body", endlessBody, FailureKind::TooLarge, true},
      {"announced body over the cap",
       answer("HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\nConnection: close\r\n\r\n[1,2,3]"),
       FailureKind::TooLarge, true},
      {"body shorter than its length",
       answer("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n[{\"Id\":\"1\"}"), FailureKind::Cut,
       true},
      {"chunked body cut off",
       answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n5\r\n[1,2,\r\n"),
       FailureKind::Cut, true},
      {"no status line", answer("garbage\r\n\r\n"), FailureKind::NotHttp, true},
      {"a header without a colon", answer("HTTP/1.1 200 OK\r\nno colon\r\n\r\n[]"), FailureKind::NotHttp, true},
  };
}

// Builds the request without sending it, so a test can still add headers or a SuccessBody before
// it calls Do().
RequestClient limitedGet(const std::string& url) {
  RequestClient c = NewRequestClient();
  c.Get(url);
  c.Client.limits = smallLimits();
  return c;
}

}  // namespace

// ---------------------------------------------------------- request client

TEST(BadServerRequestClient, TransportFailuresEndWithTheNetworkMessage) {
  for (auto& tc : transportFailures()) {
    reqtest::UiCapture ui;
    RawServer server(tc.behaviour);
    RequestClient c = limitedGet(server.url("/v3/containers/groups"));
    c.Do();
    EXPECT_FALSE(c.Response.has_value()) << tc.name;
    EXPECT_FALSE(c.Errors.empty()) << tc.name;
    // An ASSERT, because the lines below dereference the failure.
    ASSERT_TRUE(c.Failure.has_value()) << tc.name;
    EXPECT_EQ(c.Failure->kind, tc.kind) << tc.name << ": " << c.Failure->detail;
    EXPECT_EQ(c.Failure->answered, tc.answered) << tc.name;
    // Do() has only stored the failure; parse() is what reports it, so it runs inside the capture.
    // Whatever the kind, the user sees the same network message, and the difference shows only in
    // Failure.
    std::string out = reqtest::failedOutput(ui, [&] { reqtest::parse(c); });
    EXPECT_EQ(out, "FAILED\n" + kNetwork + "\n\n") << tc.name;
  }
}

TEST(BadServerRequestClient, TlsHandshakeThatNeverAnswersEnds) {
  reqtest::UiCapture ui;
  reqtest::TempDir dir;
  auto [cert, key] = reqtest::makeKeyPair();
  dir.write("cert.pem", cert);
  dir.write("key.pem", key);
  // Leaves the key at mode 0600, whatever mode write() gave the file.
  std::filesystem::permissions(dir.path() / "key.pem",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The server accepts the connection but speaks no TLS, so the client's first handshake message
  // stays unanswered and the HTTP request is never sent.
  RawServer server(silentBeforeRequest);
  RequestClient c = NewRequestClient();
  c.Get(server.url("/v3/containers/groups", "https")).SetTLS(dir.path().string());
  c.Client.limits = smallLimits();
  c.Do();
  EXPECT_FALSE(c.Response.has_value());
  std::string out = reqtest::failedOutput(ui, [&] { reqtest::parse(c); });
  EXPECT_EQ(out, "FAILED\n" + kNetwork + "\n\n");
}

// The reason texts carry misleading numbers, so a client that searched the status line for a code
// would misjudge these cases. A failure prints FAILED, two line breaks, the body and three more
// line breaks; for the 304 with its empty body that makes five in a row.
TEST(BadServerRequestClient, TheNumericStatusDecides) {
  struct Case {
    const char* name;
    std::string statusLine, body;
    std::string want;  // printed by the UI; empty: success
  } cases[] = {
      {"500 whose reason holds 200", "500 Error 200 occurred", "oops", "FAILED\n\noops\n\n\n"},
      {"503 whose reason holds 401", "503 Backend 401", "down", "FAILED\n\ndown\n\n\n"},
      {"404 whose reason holds 204", "404 No 204 here", "gone", "FAILED\n\ngone\n\n\n"},
      {"a real 401", "401 Whatever", "expired", "FAILED\n" + kLogin + "\n\n"},
      // Answers between 2xx and 4xx are no success either; redirects are not followed.
      {"300", "300 Multiple Choices", "choose", "FAILED\n\nchoose\n\n\n"},
      {"301", "301 Moved Permanently", "moved", "FAILED\n\nmoved\n\n\n"},
      {"302", "302 Found", "found", "FAILED\n\nfound\n\n\n"},
      {"304 and its empty body", "304 Not Modified", "", "FAILED\n\n\n\n\n"},
      {"307", "307 Temporary Redirect", "later", "FAILED\n\nlater\n\n\n"},
      {"299 with an odd reason", "299 Failure 500", "[]", ""},
      {"200 without a reason", "200", "[]", ""},
  };
  for (const auto& tc : cases) {
    reqtest::UiCapture ui;
    RawServer server(answer(response(tc.statusLine, tc.body)));
    RequestClient c = limitedGet(server.url("/v3/x"));
    // GoogleTest allows one capture of stdout at a time, so both branches below must end it before
    // the next case starts one.
    testing::internal::CaptureStdout();  // the Auth Error line of a 401
    if (tc.want.empty()) {
      auto r = reqtest::parse(c.Do());
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(r.body, tc.body) << tc.name;
      EXPECT_TRUE(vc::request::IsSuccessStatus(r.code)) << tc.name;
    } else {
      std::string out = reqtest::failedOutput(ui, [&] { reqtest::parse(c.Do()); });
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(out, tc.want) << tc.name;
    }
  }
}

TEST(BadServerRequestClient, BodiesOfEveryFramingArriveWhole) {
  std::string near(60000, 'x');  // just under the 64 KiB cap of these clients
  // Quotes at both ends turn the 60,000 bytes into one valid JSON string without changing the
  // length.
  near.front() = '"';
  near.back() = '"';
  const std::string list = R"([{"Id":"1"},{"Id":"2"}])";  // 23 bytes: chunks of 5 and 0x12
  // Each framing marks the end of the body differently, and the client must find it without losing
  // or adding a byte. The length of 9999 in the interim answer must not carry over to the 23 bytes
  // of the final one.
  struct Case {
    const char* name;
    std::string raw, want;
  } cases[] = {
      {"with its length", response("200 OK", list), list},
      {"with its length, close to the cap", response("200 OK", near), near},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n" + list.substr(0, 5) + "\r\n12\r\n" +
           list.substr(5) + "\r\n0\r\n\r\n",
       list},
      {"until the connection closes", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + list, list},
      {"after an interim answer with a length of its own",
       "HTTP/1.1 100 Continue\r\nContent-Length: 9999\r\n\r\n" + response("200 OK", list), list},
      {"empty, length 0", response("200 OK", ""), ""},
  };
  for (const auto& tc : cases) {
    // Each framing runs twice, once with the body kept in the response and once handed to
    // SuccessBody in pieces.
    for (bool streamed : {false, true}) {
      reqtest::UiCapture ui;
      RawServer server(answer(tc.raw));
      RequestClient c = limitedGet(server.url("/v3/x"));
      // Handed on as it arrives, the body is the same and none is kept.
      std::string pieces;
      if (streamed) c.SuccessBody = [&](std::string_view piece) { pieces += piece; };
      c.Do();
      // Calling front() in the message is fine: it is evaluated only when the assertion fails, and
      // then there is at least one error.
      ASSERT_TRUE(c.Errors.empty()) << tc.name << ": " << c.Errors.front().message();
      auto r = reqtest::parse(c);
      EXPECT_EQ(r.code, 200) << tc.name;
      const std::string& got = streamed ? pieces : r.body;
      EXPECT_EQ(got.size(), tc.want.size()) << tc.name << (streamed ? ", streamed" : "");
      // Compared as a plain condition, so a mismatch does not print 60,000 bytes; the size check
      // above gives the numbers.
      EXPECT_TRUE(got == tc.want) << tc.name << (streamed ? ", streamed" : "");
      if (streamed) {
        EXPECT_TRUE(r.body.empty()) << tc.name;
      }
    }
  }
}

TEST(BadServerRequestClient, AFailureKeepsItsBodyAndAStreamedBodyStillHasItsCap) {
  {
    reqtest::UiCapture ui;
    RawServer server(answer(response("404 Not Found", "no such group")));
    RequestClient c = limitedGet(server.url("/v3/x"));
    std::string pieces;
    c.SuccessBody = [&](std::string_view piece) { pieces += piece; };
    c.Do();
    // A 404 is not a success, so its body must not go to SuccessBody. It is kept instead, because
    // the message printed below is made from it.
    EXPECT_TRUE(pieces.empty());
    std::string out = reqtest::failedOutput(ui, [&] { reqtest::parse(c); });
    EXPECT_EQ(out, "FAILED\n\nno such group\n\n\n");
  }
  // A body handed on in part and then cut, or past the cap, is no answer.
  for (auto& tc : transportFailures()) {
    // Leaves the four cases in which a body is endless, announced too large, too short or cut off.
    if (std::string_view(tc.name).find("body") == std::string_view::npos) continue;
    reqtest::UiCapture ui;
    RawServer server(tc.behaviour);
    RequestClient c = limitedGet(server.url("/v3/containers/groups"));
    std::size_t bytes = 0;
    c.SuccessBody = [&](std::string_view piece) { bytes += piece.size(); };
    c.Do();
    // Pieces already handed on cannot be taken back, so a caller that streams must look at the
    // Response before it relies on them.
    EXPECT_FALSE(c.Response.has_value()) << tc.name;
    // The cap applies to the bytes handed on as well, although none of them are kept.
    EXPECT_LE(bytes, smallLimits().maxBodyBytes) << tc.name;
    std::string out = reqtest::failedOutput(ui, [&] { reqtest::parse(c); });
    EXPECT_EQ(out, "FAILED\n" + kNetwork + "\n\n") << tc.name;
  }
}

TEST(BadServerRequestClient, EscapeCodesInAFailureBodyNeverReachTheTerminal) {
  reqtest::UiCapture ui;
  // The literal is split after \x9b because a hex escape takes in every hex digit that follows:
  // joined, the 31 would become part of the escape.
  RawServer server(answer(response("404 Not Found",
                                   "\x1b]0;owned\x07\x1b[2Jgone\r\nnext\xc2\x9b"
                                   "31m")));
  RequestClient c = limitedGet(server.url("/v3/x"));
  std::string out = reqtest::failedOutput(ui, [&] { reqtest::parse(c.Do()); });
  // Escape and bell come out as the visible texts \x1b and \x07, and the two bytes c2 9b, which
  // encode one control character, as \x9b. The line break in the body passes unchanged.
  EXPECT_EQ(out, "FAILED\n\n\\x1b]0;owned\\x07\\x1b[2Jgone\r\nnext\\x9b31m\n\n\n");
}

TEST(BadServerRequestClient, HeaderWithALineBreakIsRefusedAndNothingIsSent) {
  reqtest::UiCapture ui;
  RawServer server(answer(response("200 OK", "[]")));
  // A carriage return with a line feed, a line feed alone and a carriage return alone are each
  // enough to refuse the value.
  for (const std::string& value : {std::string("t\r\nX-Evil: 1"), std::string("t\nX"), std::string("t\r")}) {
    RequestClient c = limitedGet(server.url("/v3/x"));
    // The second header is valid; one bad value is enough to stop the whole request.
    c.SetHeader({{"X-Auth-Token", value}, {"X-Auth-Project-Id", "space"}});
    // MakeRequest() is called by itself to see the error directly. Do() further down has to meet
    // the same refusal and end without a response.
    auto built = c.MakeRequest();
    ASSERT_TRUE(built.err);
    EXPECT_NE(built.err.message().find("X-Auth-Token"), std::string::npos) << built.err.message();
    EXPECT_EQ(built.err.message().find("Evil"), std::string::npos) << "the value must not be shown";
    c.Do();
    EXPECT_FALSE(c.Response.has_value());
    std::string out = reqtest::failedOutput(ui, [&] { reqtest::parse(c); });
    EXPECT_NE(out.find(kNetwork), std::string::npos);
  }
  // Checked after all three values: the refusal comes before a connection is opened, not merely
  // before the header is sent.
  EXPECT_EQ(server.connections(), 0);
}

TEST(BadServerRequestClient, SideBySideStallsEndAndKeepTheirPositions) {
  reqtest::UiCapture ui;
  RawServer stalled(silent);
  // Announces 50 bytes and sends 5, so this answer is cut while the first server is still silent.
  RawServer cut(answer("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nshort"));
  RawServer fine(answer(response("204 No Content", "")));
  std::vector<RequestClient> clients;
  for (const RawServer* s : {&stalled, &cut, &fine}) clients.push_back(limitedGet(s->url("/v3/x")));
  // The clients are moved in and come back in the order they were given, not in the order in which
  // they finish.
  std::vector<RequestClient> done = vc::request::DoSideBySide(std::move(clients));
  ASSERT_EQ(done.size(), 3u);
  // The stalled and the cut answer end without a response, each with why; the third keeps its place.
  for (std::size_t i : {0u, 1u}) {
    EXPECT_FALSE(done[i].Response.has_value()) << i;
    EXPECT_TRUE(done[i].Failure.has_value()) << i;
  }
  ASSERT_TRUE(done[2].Response.has_value());
  EXPECT_EQ(done[2].Response->code, 204);
  EXPECT_EQ(done[2].Url, fine.url("/v3/x"));
  // Running the requests prints nothing, even with two failures among them; reporting is left to
  // whoever parses the results.
  EXPECT_EQ(ui.text(), "");
}

// ------------------------------------------------------------- rate floor

namespace {

// A floor of 1 KiB/s over 1.5 s; the stall limit (5 s) never trips first.
kestrix::rest::Limits rateLimits() {
  kestrix::rest::Limits l = smallLimits();
  l.stallSeconds = 5;
  l.rateWindowMs = 1500;
  // The floor comes to 1024 * 1.5 = 1,536 bytes in a window. A trickle of 2 bytes every half
  // second brings about 6.
  l.minBytesPerSecond = 1024;
  return l;
}

// Headers and body sent in pieces: `first` bytes at once, then `step` bytes
// every `every`, for at most `lasting` (so that a client without the floor
// still ends, with the whole body, instead of hanging the test).
RawServer::Behaviour paced(std::size_t first, std::size_t step, std::chrono::milliseconds every,
                           std::chrono::milliseconds lasting, std::chrono::milliseconds thinkFirst = 0ms) {
  // Everything is captured by value, since the server runs this after paced() has returned.
  return [=](int conn, RawServer& s) {
    if (!s.readRequest(conn)) return;
    // The pause comes before the status line, so the client sees a server that has not begun to
    // answer.
    s.pause(thinkFirst);
    // The division gives whole steps: 0 + 1024 * (3000 / 250) = 12,288 bytes. With a step of 0 the
    // total equals first and the loop below is never entered, where it could not advance.
    const std::size_t total = first + step * static_cast<std::size_t>(lasting / every);
    std::string raw = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) + "\r\nConnection: close\r\n\r\n";
    raw += std::string(first, 'a');
    if (!RawServer::send(conn, raw)) return;
    for (std::size_t sent = first; sent < total && !s.stopping();) {
      // Waits before sending, so the first step arrives one interval after the headers and the
      // first bytes.
      s.pause(every);
      if (!RawServer::send(conn, std::string(std::min(step, total - sent), 'b'))) return;
      sent += step;
    }
  };
}

}  // namespace

TEST(BadServerRateFloor, ATrickleEndsWithTheNetworkMessageWithinAWindowOrTwo) {
  // The fast start sends 32 KiB, which averaged over the whole transfer would satisfy 1,024 bytes
  // a second for 32 s. The case ends in time only if the floor is measured over a recent window.
  struct Case {
    const char* name;
    RawServer::Behaviour behaviour;
  } cases[] = {
      {"2 bytes every half second", paced(0, 2, 500ms, 8000ms)},
      {"a fast start, then a trickle", paced(32 * 1024, 2, 500ms, 8000ms)},
      {"a long think, then a trickle", paced(0, 2, 500ms, 8000ms, 2000ms)},
  };
  for (auto& tc : cases) {
    reqtest::UiCapture ui;
    RawServer server(tc.behaviour);
    RequestClient c = NewRequestClient();
    c.Get(server.url("/v3/containers/groups"));
    c.Client.limits = rateLimits();
    const auto start = std::chrono::steady_clock::now();
    c.Do();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(c.Response.has_value()) << tc.name;
    ASSERT_FALSE(c.Errors.empty()) << tc.name;
    EXPECT_NE(c.Errors.back().message().find("less than 1024 bytes a second over 1500 ms"), std::string::npos)
        << tc.name << ": " << c.Errors.back().message();
    ASSERT_TRUE(c.Failure.has_value()) << tc.name;
    EXPECT_EQ(c.Failure->kind, kestrix::rest::FailureKind::TooSlow) << tc.name;
    EXPECT_TRUE(c.Failure->answered) << tc.name;
    // The failure carries the limit that was broken, the floor and its window, not the number of
    // bytes received.
    EXPECT_EQ(c.Failure->bytes, 1024u) << tc.name;
    EXPECT_EQ(c.Failure->windowMs, 1500) << tc.name;
    // The servers would go on for 8 s or more, so ending within 6 s shows that the client broke
    // off and did not simply receive the whole body.
    EXPECT_LT(took, 6s) << tc.name;
    std::string out = reqtest::failedOutput(ui, [&] { reqtest::parse(c); });
    EXPECT_EQ(out, "FAILED\n" + kNetwork + "\n\n") << tc.name;
  }
}

TEST(BadServerRateFloor, SlowButSteadyAnswersAndALongThinkStillArrive) {
  struct Case {
    const char* name;
    RawServer::Behaviour behaviour;
    // The whole length that paced() announces, so a body that was cut short would be noticed.
    std::size_t bytes;
  } cases[] = {
      // 4 KiB/s for 3 s: twice a window, always above the floor.
      {"steady above the floor", paced(0, 1024, 250ms, 3000ms), 12 * 1024},
      // Nothing for 3 s (two windows, within the stall limit), then all at once.
      {"thinks, then answers", paced(300, 0, 3000ms, 3000ms, 3000ms), 300},
      {"small and quick", paced(10, 0, 100ms, 0ms), 10},
  };
  // The 10-byte answer is far below the 1,536 bytes of a window but complete before one has
  // passed, so it must not be taken for a trickle.
  for (auto& tc : cases) {
    reqtest::UiCapture ui;
    RawServer server(tc.behaviour);
    RequestClient c = NewRequestClient();
    c.Get(server.url("/v3/x"));
    c.Client.limits = rateLimits();
    c.Do();
    ASSERT_TRUE(c.Response.has_value()) << tc.name << ": " << (c.Errors.empty() ? "" : c.Errors.front().message());
    EXPECT_EQ(reqtest::parse(c).body.size(), tc.bytes) << tc.name;
  }
}

TEST(BadServerRateFloor, TheRestClientKeepsTheSameFloor) {
  kestrix::rest::Client client;
  // This client gets its limits when its HTTP client is made, where the request client has them
  // set on its Client member.
  client.HTTPClient = kestrix::rest::NewHTTPClient(rateLimits());
  RawServer server(paced(0, 2, 500ms, 8000ms));
  const auto start = std::chrono::steady_clock::now();
  auto done = client.Do(kestrix::rest::Request("GET", server.url("/x")), nullptr, nullptr);
  EXPECT_TRUE(done.err);
  EXPECT_FALSE(done.response.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
}

// ------------------------------------------------- long waits and deadlines

namespace {

// Sets neither waitsLong nor timeLimit, so a test adds just the one it is about.
vc::ServiceRequest getRequest(const RawServer& server) {
  vc::ServiceRequest request;
  request.method = "GET";
  request.url = server.url("/v3/x");
  return request;
}

// The stall limit of smallLimits (1 s) beside the rate floor of rateLimits.
kestrix::rest::Limits stallAndRate() {
  // Takes the window and floor of rateLimits() and the body cap it inherits from smallLimits(),
  // and changes only the stall limit.
  kestrix::rest::Limits l = rateLimits();
  l.stallSeconds = 1;
  return l;
}

}  // namespace

// A call that waits long has no stall limit: an answer that comes after it
// still arrives, where the same call without it fails as timed out.
TEST(BadServerLongWaits, AnAnswerLaterThanTheStallLimitArrives) {
  // The limits belong to the service, while waitsLong belongs to a single request, so one service
  // can serve both passes.
  vc::request::RequestService service({}, smallLimits());
  // The request's own four bytes ("null") count as moving for libcurl's
  // five-second speed average: a 1 s stall limit ends a silent wait after
  // about five seconds, so eight outlast it for sure.
  RawServer server(paced(2, 0, 100ms, 0ms, 8000ms));
  for (bool waitsLong : {false, true}) {
    SCOPED_TRACE(waitsLong ? "waits long" : "stall limit");
    vc::ServiceRequest request = getRequest(server);
    request.waitsLong = waitsLong;
    const vc::ServiceAnswer answer = service.call(request);
    // The flag is also the expected outcome: the same server and delay give an answer only to the
    // call that waits long.
    EXPECT_EQ(answer.answered, waitsLong);
    if (waitsLong) {
      EXPECT_EQ(answer.code, 200);
      // The two bytes that paced() sends at once, each an 'a'.
      EXPECT_EQ(answer.body, "aa");
    } else {
      ASSERT_TRUE(answer.failure.has_value());
      EXPECT_EQ(answer.failure->kind, kestrix::rest::FailureKind::TimedOut);
      // False marks the stall limit as the cause and not a limit on the whole exchange. The
      // seconds below are the configured limit, not the longer time the call really waited.
      EXPECT_FALSE(answer.failure->overall);
      EXPECT_EQ(answer.failure->seconds, 1);
    }
  }
}

// Without the stall limit, the other limits hold: once the answer has begun,
// the rate floor; and the body cap.
TEST(BadServerLongWaits, AWaitWithoutAStallLimitKeepsTheOtherLimits) {
  struct Case {
    const char* name;
    RawServer::Behaviour behaviour;
    // A part of the message that names the limit, since both cases fail and only the text tells
    // which limit ended them.
    const char* why;  // in the error
  } cases[] = {
      {"trickles", paced(0, 2, 500ms, 8000ms), "less than 1024 bytes a second over 1500 ms"},
      {"sends too much",
       [](int conn, RawServer& s) {
         if (!s.readRequest(conn)) return;
         RawServer::send(conn, "HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\nConnection: close\r\n\r\n[1,2,3]");
       },
       "exceeds"},
  };
  vc::request::RequestService service({}, stallAndRate());
  for (auto& tc : cases) {
    RawServer server(tc.behaviour);
    vc::ServiceRequest request = getRequest(server);
    request.waitsLong = true;
    const vc::ServiceAnswer answer = service.call(request);
    EXPECT_FALSE(answer.answered) << tc.name;
    ASSERT_FALSE(answer.errors.empty()) << tc.name;
    EXPECT_NE(answer.errors.back().message().find(tc.why), std::string::npos)
        << tc.name << ": " << answer.errors.back().message();
  }
}

// A time limit ends the whole exchange, whatever moves: a silent service and
// one that answers steadily above the rate floor both end at it, as the
// limit that ran out, and an answer within it is kept.
TEST(BadServerDeadline, TheTimeLimitEndsTheWholeExchange) {
  struct Case {
    const char* name;
    RawServer::Behaviour behaviour;
    bool answered;
  } cases[] = {
      {"silent", silent, false},
      {"steady above the floor", paced(0, 1024, 250ms, 8000ms), false},
      {"quick", paced(10, 0, 100ms, 0ms), true},
  };
  vc::request::RequestService service({}, rateLimits());
  for (auto& tc : cases) {
    RawServer server(tc.behaviour);
    vc::ServiceRequest request = getRequest(server);
    // No other limit gets in first. The silent server would need the 5 s stall limit, and the
    // steady one sends 4 KiB a second, above the floor, with a total of 32 * 1,024 bytes, half the
    // cap.
    request.timeLimit = 1500ms;
    const vc::ServiceAnswer answer = service.call(request);
    EXPECT_EQ(answer.answered, tc.answered) << tc.name;
    // The quick answer has no failure to look at.
    if (tc.answered) continue;
    ASSERT_TRUE(answer.failure.has_value()) << tc.name;
    EXPECT_EQ(answer.failure->kind, kestrix::rest::FailureKind::TimedOut) << tc.name;
    EXPECT_TRUE(answer.failure->overall) << tc.name;
    // The limit is reported in whole seconds: 1500 ms becomes 2 and is not cut down to 1.
    EXPECT_EQ(answer.failure->seconds, 2) << tc.name;
  }
}

// -------------------------------------------------------------- REST client

TEST(BadServerRestClient, TransportFailuresAreErrorsWithoutResponse) {
  kestrix::rest::Client client;
  client.HTTPClient = kestrix::rest::NewHTTPClient(smallLimits());
  for (auto& tc : transportFailures()) {
    RawServer server(tc.behaviour);
    kestrix::rest::Target success;
    // Accepts whatever it is given, so an error in this test cannot come from the decoding
    // callback.
    success.decode = [](const nlohmann::json&) { return kestrix::Error(); };
    auto done = client.Do(kestrix::rest::Request("GET", server.url("/x")), &success, nullptr);
    EXPECT_TRUE(done.err) << tc.name;
    EXPECT_FALSE(done.response.has_value()) << tc.name;
  }
}

TEST(BadServerRestClient, ReasonTextDoesNotMakeASuccess) {
  kestrix::rest::Client client;
  client.HTTPClient = kestrix::rest::NewHTTPClient(smallLimits());
  RawServer server(answer(response("500 Error 200 occurred", "not json")));
  auto done = client.Do(kestrix::rest::Request("GET", server.url("/x")), nullptr, nullptr);
  // The server did answer, so the failure comes with an errorResponse. The body is not JSON and
  // goes into the message as it stands.
  ASSERT_TRUE(done.errorResponse.has_value());
  EXPECT_EQ(done.errorResponse->StatusCode, 500);
  EXPECT_EQ(done.err.message(), "Error response from server. Status code: 500; message: not json");
}

TEST(BadServerRestClient, HeaderWithALineBreakIsRefused) {
  RawServer server(answer(response("200 OK", "{}")));
  // The default limits are enough here, because the header is refused before a connection is made.
  auto done = kestrix::rest::Client{}.Do(kestrix::rest::Request("GET", server.url("/x")).Set("X-Token", "a\r\nB: c"),
                                         nullptr, nullptr);
  ASSERT_TRUE(done.err);
  // The error must not repeat the refused value, which could be a token.
  EXPECT_EQ(done.err.message().find("B: c"), std::string::npos);
  EXPECT_EQ(server.connections(), 0);
}

// ------------------------------------------------------------ token refresh

class IncompleteTokenReply : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's in this string, so it has to be a modifiable
    // buffer and is copied to dir only afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vc-bad-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    // An output stream does not create missing directories, so this has to come before the file is
    // written.
    std::filesystem::create_directories(dir / ".cf");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a test reads it.
    std::ofstream(dir / ".cf/config.json")
        << R"({"Target":"https://api.example.test","AccessToken":"bearer OLD-A","RefreshToken":"OLD-R"})";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Reads the file anew on each call, so a test sees what was stored on disk and not what the
  // repository holds in memory.
  nlohmann::json cfFile() {
    std::ifstream in(dir / ".cf/config.json");
    return nlohmann::json::parse(in);
  }
  std::filesystem::path dir;
};

TEST_F(IncompleteTokenReply, IsRefusedAndTheStoredPairIsKept) {
  // One reply lacks the refresh token, one the access token, one has an empty access token and the
  // last has neither. All come with status 200, so only the content can give them away.
  const char* replies[] = {
      R"({"access_token":"NEW-A","token_type":"bearer"})",
      R"({"refresh_token":"NEW-R","token_type":"bearer"})",
      R"({"access_token":"","refresh_token":"NEW-R","token_type":"bearer"})",
      R"({})",
  };
  for (const char* body : replies) {
    RawServer uaa(answer(response("200 OK", body)));
    kestrix::rest::Client client;
    client.HTTPClient = kestrix::rest::NewHTTPClient(smallLimits());
    auto refresher = std::make_shared<kestrix::token_refresher::uaaTokenRefresher>(uaa.url(""), client);
    // An error reported by the repository fails the test through the callback, so a config file
    // that cannot be read does not pass for a refused reply.
    auto repo = kestrix::configuration::core_config::NewCoreConfigFromPath(
        (dir / ".cf/config.json").string(), (dir / "kestrix-config.json").string(),
        [](const kestrix::Error& e) { ADD_FAILURE() << e.message(); });
    auto context = kestrix::plugin::NewPluginContextWithRefresher("Vorlan-Containers", repo, refresher);
    auto got = context->TokenRefresh();
    EXPECT_TRUE(got.err) << body;
    auto file = cfFile();
    // Both halves must still be the old ones: storing one new token beside an old one would leave
    // a mixed pair. The replies share one directory, so a pair overwritten by one would also fail
    // the cases after it.
    EXPECT_EQ(file["AccessToken"], "bearer OLD-A") << body;
    EXPECT_EQ(file["RefreshToken"], "OLD-R") << body;
  }
}
