/*
 * Checks how a request client is built, secured, sent and judged. Setters chain on one client,
 * MakeRequest turns its state into a request or an error, and Do sends it, leaving a Response or
 * an entry in Errors. The tests up to the logger's send nothing; those on the Exchange fixture
 * talk to a local HTTP server and mostly pass the client to reqtest::parse, which returns the
 * result or ends in a quiet abort whose text the captured UI holds. A method setter has to open
 * each chain, because it clears whatever SetTLS, SetDebug and SetHeader stored earlier.
 */
#include "containers-plugin/request/request_client.hpp"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <regex>

#include "fixtures.hpp"
#include "unit/support/test_server.hpp"

using vc::request::NewRequestClient;
using vc::request::RequestClient;

namespace {

// Carries a line feed at both ends, so a failure prints a blank line after FAILED and three line
// feeds at the close once the UI has added its own two.
const std::string kNetwork = "\nError getting response, check your network connection.\n";
const std::string kLogin =
    "A problem occurred with your login state. Your session might have expired, or there might be a different "
    "problem. Use \"kestrix login\" to log in again.";

}  // namespace

TEST(RequestClient, StartsEmptyWithTheDefaultTlsChoice) {
  RequestClient c = NewRequestClient();
  EXPECT_EQ(c.Url, "");
  EXPECT_EQ(c.Method, "");
  // Header is reached through a pointer, so a new client must already hold a map, if only an empty
  // one.
  EXPECT_TRUE(c.Header->empty());
  EXPECT_FALSE(c.Data.has_value());
  EXPECT_FALSE(c.Client.tls);
  // useTls is text, not a bool, and the file names stay bare until SetTLS puts a directory before
  // them.
  EXPECT_EQ(c.TlsOption,
            (std::map<std::string, std::string>{{"useTls", "false"}, {"cert", "cert.pem"}, {"key", "key.pem"}}));
  EXPECT_FALSE(c.Debug);
  EXPECT_FALSE(c.Response.has_value());
  EXPECT_EQ(c.logger().Prefix(), "INFO: ");
}

TEST(RequestClient, MakeRequestBodyAndHeaders) {
  RequestClient c = NewRequestClient();
  // Without a method setter there is no fallback to GET: the request is refused.
  auto none = c.MakeRequest();
  ASSERT_TRUE(none.err);
  EXPECT_EQ(none.err.message(), "No method specified");

  // Header names are sent with each word capitalised, x-extra as X-Extra. Comparing the whole list
  // also shows that no default header is added.
  auto get = c.Get("http://127.0.0.1:1/v3/x").AppendHeader({{"x-extra", "1"}}).MakeRequest();
  ASSERT_FALSE(get.err);
  EXPECT_EQ(get.value.method, "GET");
  EXPECT_EQ(get.value.headers, (std::vector<std::pair<std::string, std::string>>{{"X-Extra", "1"}}));

  // Every request without data carries the body null: GET and DELETE as well as PUT and POST.
  for (auto set : {&RequestClient::Get, &RequestClient::Delete, &RequestClient::Put}) {
    // These three setters can be called with the URL alone, so one pointer to member serves them
    // all; Post takes its data as a second argument and is tried separately below.
    auto built = (c.*set)("http://127.0.0.1:1/v3/x").MakeRequest();
    ASSERT_FALSE(built.err);
    EXPECT_EQ(built.value.body, "null") << built.value.method;
  }

  // ordered_json keeps the order of insertion, so Name stays ahead of Memory in the text compared
  // below; plain json would sort the keys and put Memory first.
  nlohmann::ordered_json body;
  body["Name"] = "web";
  body["Memory"] = 256;
  auto post = c.Post("http://127.0.0.1:1/v3/x", body).SetJson().MakeRequest();
  EXPECT_EQ(post.value.body, R"({"Name":"web","Memory":256})");
  auto nobody = c.Post("http://127.0.0.1:1/v3/x", std::nullopt).MakeRequest();
  EXPECT_EQ(nobody.value.body, "null");
  auto put = c.Put("http://127.0.0.1:1/v3/x").MakeRequest();
  EXPECT_EQ(put.value.body, "null");
}

// A percent sign needs two hex digits after it, in the path and in the query alike: %zz, %4, a
// closing % and %g1 are refused. A valid escape is passed on as written, so a%41 does not become
// aA, while a raw blank turns into %20. A line feed or an empty URL is an error.
TEST(RequestClient, UrlChecks) {
  struct Case {
    std::string url;
    bool ok;
    std::string sent;  // when ok
  } cases[] = {
      {"http://h:1/v3/containers/groups/a%zz", false, ""},
      {"http://h:1/v3/containers/groups/a%4", false, ""},
      {"http://h:1/v3/containers/groups/100%", false, ""},
      {"http://h:1/v3/containers/json?group=%g1", false, ""},
      {"http://h:1/v3/containers/groups/a%41", true, "http://h:1/v3/containers/groups/a%41"},
      {"http://h:1/v3/containers/groups/my web", true, "http://h:1/v3/containers/groups/my%20web"},
      {"http://h:1/v3/containers/json?group=a b", true, "http://h:1/v3/containers/json?group=a%20b"},
      {"http://h:1/v3/x\n", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    auto r = NewRequestClient().Get(c.url).MakeRequest();
    EXPECT_EQ(!r.err, c.ok) << c.url << ": " << r.err.message();
    if (c.ok) {
      EXPECT_EQ(r.value.url, c.sent);
    }
  }
  // The message quotes the whole URL first and then just the three characters of the bad escape.
  auto bad = NewRequestClient().Get("http://h/g/a%zz").MakeRequest();
  EXPECT_EQ(bad.err.message(), "parse \"http://h/g/a%zz\": invalid URL escape \"%zz\"");
}

TEST(RequestClient, MethodSetterResetsAllButTheLogger) {
  reqtest::UiCapture ui;
  reqtest::TempDir dir;
  auto [cert, key] = reqtest::makeKeyPair();
  dir.write("cert.pem", cert);
  dir.write("key.pem", key);
  vc::request::HeaderMap shared{{"X-Auth-Token", "t"}};

  RequestClient c = NewRequestClient();
  // SetTLS reads the pair at once, so both files must be in the directory before this chain runs.
  c.Get("http://127.0.0.1:1/a").SetDebug(true).SetTLS(dir.path().string());
  EXPECT_TRUE(c.Client.tls);
  EXPECT_FALSE(c.Client.noProxy);  // a certificate call goes through the proxy too
  EXPECT_EQ(c.TlsOption["useTls"], "true");
  EXPECT_EQ(c.TlsOption["cert"], dir.path().string() + "/cert.pem");
  EXPECT_EQ(c.TlsOption["key"], dir.path().string() + "/key.pem");
  // The prefix is the one setting changed here that must outlive the next method setter.
  c.logger().SetPrefix("[http-resp]");
  c.SetHeader(shared);

  c.Put("http://127.0.0.1:1/b");
  EXPECT_FALSE(c.Client.tls);
  EXPECT_FALSE(c.Client.noProxy);
  EXPECT_EQ(c.TlsOption["useTls"], "false");
  EXPECT_EQ(c.TlsOption["cert"], "cert.pem");
  EXPECT_FALSE(c.Debug);
  EXPECT_TRUE(c.Header->empty());
  EXPECT_EQ(c.Url, "http://127.0.0.1:1/b");
  EXPECT_EQ(c.logger().Prefix(), "[http-resp]");
  // Put emptied the client's headers, yet the map given to SetHeader keeps its entry: the client
  // must not clear the caller's map.
  EXPECT_EQ(shared.size(), 1u);
}

TEST(RequestClient, CallersHeaderMapKeepsItsTwoEntries) {
  const vc::request::HeaderMap auth{{"X-Auth-Token", "t"}, {"X-Auth-Project-Id", "s"}};
  // A separate copy goes to the client, so that a change made through it would show against the
  // untouched auth.
  vc::request::HeaderMap given = auth;
  RequestClient c = NewRequestClient();
  // With true, PickAuth takes the credentials from the map and leaves Client.tls unset. SetJson
  // and AppendHeader then add three more headers, which must land in the client's map and not in
  // the caller's.
  c.Post("http://h/x", nlohmann::ordered_json::object())
      .PickAuth(true, "/nowhere", given)
      .SetJson()
      .AppendHeader({{"X-Extra", "e"}});
  EXPECT_EQ(given, auth);
  EXPECT_EQ(c.Header->at("Content-Type"), "application/json");
  EXPECT_EQ(c.Header->at("Accept"), "application/json");
  EXPECT_EQ(c.Header->at("X-Extra"), "e");
  EXPECT_EQ(c.Header->at("X-Auth-Token"), "t");
  EXPECT_FALSE(c.Client.tls);
}

// Files that are absent and files that are present but do not work together end the same way:
// KeyPairMissing is true and nothing is printed.
TEST(RequestClient, SetTlsRefusesMissingOrUnusablePairs) {
  auto [cert, key] = reqtest::makeKeyPair("a");
  // Both pairs are usable on their own, so the last case fails only because its key does not
  // belong to its certificate.
  auto [otherCert, otherKey] = reqtest::makeKeyPair("b");
  struct Case {
    const char* name;
    std::string cert, key;
  } cases[] = {
      {"no files", "", ""},
      {"no key", cert, ""},
      {"no certificate", "", key},
      {"certificate twice", cert, cert},
      {"encrypted key", cert, reqtest::encryptedKey()},
      {"not PEM", "garbage", "garbage"},
      {"key of another certificate", cert, otherKey},
  };
  for (const auto& c : cases) {
    reqtest::UiCapture ui;
    // A new directory each time keeps the files of one case from completing the pair of the next.
    reqtest::TempDir dir;
    // An empty string means the file is not written at all, rather than written empty.
    if (!c.cert.empty()) dir.write("cert.pem", c.cert);
    if (!c.key.empty()) dir.write("key.pem", c.key);
    RequestClient client = NewRequestClient();
    client.Get("https://h/x").SetTLS(dir.path().string());
    EXPECT_TRUE(client.KeyPairMissing()) << c.name;
    EXPECT_EQ(ui.text(), "") << c.name << ": the client reports, the recipe speaks";
  }
}

TEST(RequestClient, SetTlsKeepsOnlyUsableCaCertificates) {
  reqtest::UiCapture ui;
  reqtest::TempDir dir;
  auto [cert, key] = reqtest::makeKeyPair();
  auto [caCert, caKey] = reqtest::makeKeyPair("ca");
  dir.write("cert.pem", cert);
  dir.write("key.pem", key);
  RequestClient c = NewRequestClient();
  c.Get("https://h/x").SetTLS(dir.path().string());
  EXPECT_TRUE(c.Client.tls->cas.empty());  // no ca.pem: system roots only
  // Text ahead of the PEM block is skipped without spoiling the certificate after it, so exactly
  // one is expected.
  dir.write("ca.pem", "junk\n" + caCert);
  // Get drops the TLS state of the first call, and SetTLS reads the directory again and so finds
  // the new ca.pem.
  c.Get("https://h/x").SetTLS(dir.path().string());
  // Has to be an ASSERT, since cas[0] is read below.
  ASSERT_EQ(c.Client.tls->cas.size(), 1u);
  char name[256] = {};
  X509_NAME_oneline(X509_get_subject_name(c.Client.tls->cas[0]), name, sizeof name);
  EXPECT_NE(std::string(name).find("ca"), std::string::npos) << name;
}

// The logger puts nothing between prefix and date: "INFO: " brings its own blank, whereas
// "[http-req]" touches the year. A line feed is added only where the message lacks one, so
// "ends\n" gives no empty line.
TEST(Logger, PrefixStampMessageAndOneLineFeed) {
  vc::request::Logger logger;
  testing::internal::CaptureStdout();
  logger.Print("hello");
  logger.Print("ends\n");
  logger.SetPrefix("[http-req]");
  logger.Print("x");
  std::string out = testing::internal::GetCapturedStdout();
  std::regex want(
      "INFO: \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d hello\n"
      "INFO: \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d ends\n"
      "\\[http-req\\]\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d x\n");
  // regex_match has to cover the entire output, so a surplus line or line feed fails too.
  EXPECT_TRUE(std::regex_match(out, want)) << out;
}

// ------------------------------------------------------ against a server

class Exchange : public ::testing::Test {
 protected:
  resttest::TestServer srv;
  reqtest::UiCapture ui;
  // The last request the handler received; it stays default-constructed until one arrives.
  httplib::Request seen;

  // Registers one reply for GET, DELETE and PUT on /v3/x and then starts the server, so a test
  // calls it before sending.
  void answer(int status, std::string body, std::string type = "application/json") {
    // Status, body and type are captured by copy because the handler runs after this function has
    // returned; this is needed to fill seen.
    auto h = [=, this](const httplib::Request& req, httplib::Response& res) {
      seen = req;
      res.status = status;
      res.set_content(body, type.c_str());
    };
    srv.server.Get("/v3/x", h);
    srv.server.Delete("/v3/x", h);
    srv.server.Put("/v3/x", h);
    // One request a connection: the server says so and closes it, so stopping it does not wait
    // out the keep-alive of a connection the client keeps for reuse.
    srv.server.set_keep_alive_max_count(1);
    srv.start();
  }
};

TEST_F(Exchange, SuccessReturnsStatusAndBody) {
  answer(200, R"([{"Id":"1"}])");
  RequestClient c = NewRequestClient();
  auto r = reqtest::parse(c.Get(srv.url("/v3/x")).Do());
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_EQ(r.body, R"([{"Id":"1"}])");
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(seen.get_header_value("Content-Length"), "4");  // the body null
  // Even with a four-byte body no content type is claimed: that and Accept come from SetJson.
  EXPECT_FALSE(seen.has_header("Content-Type"));
  EXPECT_FALSE(seen.has_header("Accept"));
}

TEST_F(Exchange, LongBodyArrivesWholeAndIsHandedOverToTheCaller) {
  std::string body = "[";
  // Grows the list to at least 3 MiB. Each number leaves a comma behind, so the closing "0]" keeps
  // the text valid JSON.
  for (int i = 0; body.size() < 3 * 1024 * 1024; ++i) body += std::to_string(i) + ",";
  body += "0]";
  answer(200, body);
  RequestClient c = NewRequestClient();
  auto r = reqtest::parse(c.Get(srv.url("/v3/x")).Do());
  EXPECT_EQ(r.code, 200);
  EXPECT_EQ(r.body.size(), body.size());
  // Compared inside EXPECT_TRUE, so a mismatch does not print both bodies in full.
  EXPECT_TRUE(r.body == body);
  // Handed over, not copied: the client keeps the status but no second body.
  ASSERT_TRUE(c.Response.has_value());
  EXPECT_EQ(c.Response->status, "200 OK");
  EXPECT_TRUE(c.Response->body.empty());
}

TEST_F(Exchange, BodyNullTravelsWithItsLength) {
  answer(204, "");
  for (auto set : {&RequestClient::Put, &RequestClient::Delete}) {
    RequestClient client = NewRequestClient();
    // Each pass uses a new client against the same server, and seen is overwritten by each
    // request, which is why its method can label the checks below.
    auto r = reqtest::parse((client.*set)(srv.url("/v3/x")).Do());
    EXPECT_EQ(r.status, "204 No Content") << seen.method;
    EXPECT_EQ(r.body, "") << seen.method;
    EXPECT_EQ(seen.body, "null") << seen.method;
    EXPECT_EQ(seen.get_header_value("Content-Length"), "4") << seen.method;
  }
}

TEST_F(Exchange, FailureStatusShowsTheBody) {
  // The percent sign must reach the user as it is, not be read as the start of a format.
  answer(404, R"({"message":"no such group 100%"})");
  // The temporary client lives until the end of the full expression, so the reference handed to
  // parse is still valid while it runs.
  std::string out = reqtest::failedOutput(ui, [&] { reqtest::parse(NewRequestClient().Get(srv.url("/v3/x")).Do()); });
  EXPECT_EQ(out, "FAILED\n\n{\"message\":\"no such group 100%\"}\n\n\n");
}

// The two texts go to different places: the server's words to the log on standard output, the
// login advice to the UI, which writes to its own buffer. The log line keeps a blank before its
// line feed.
TEST_F(Exchange, UnauthorizedLogsAndShowsTheLoginState) {
  answer(401, "token expired");
  testing::internal::CaptureStdout();
  std::string out = reqtest::failedOutput(ui, [&] { reqtest::parse(NewRequestClient().Get(srv.url("/v3/x")).Do()); });
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "FAILED\n" + kLogin + "\n\n");
  EXPECT_TRUE(
      std::regex_match(log, std::regex("INFO: \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d Auth Error: token expired \n")))
      << log;
}

TEST_F(Exchange, NoServerGivesTheNetworkMessage) {
  srv.start();
  // The address is taken while the server runs; once it has stopped, nothing answers there.
  std::string url = srv.url("/v3/x");
  srv.server.stop();
  RequestClient c = NewRequestClient();
  c.Get(url).Do();
  EXPECT_FALSE(c.Response.has_value());
  ASSERT_EQ(c.Errors.size(), 1u);
  // The stored error names the URL, while the user sees just the general network message.
  EXPECT_NE(c.Errors[0].message().find(url), std::string::npos);
  std::string out = reqtest::failedOutput(ui, [&] { reqtest::parse(c); });
  EXPECT_EQ(out, "FAILED\n" + kNetwork + "\n\n");
}

TEST_F(Exchange, BadUrlIsNotSent) {
  answer(200, "{}");
  RequestClient c = NewRequestClient();
  // The bad escape is recorded in Errors just as a failed connection is, so parse reports it with
  // the same network message.
  c.Get(srv.url("/v3/x%zz")).Do();
  EXPECT_TRUE(seen.path.empty());
  ASSERT_EQ(c.Errors.size(), 1u);
  std::string out = reqtest::failedOutput(ui, [&] { reqtest::parse(c); });
  EXPECT_EQ(out, "FAILED\n" + kNetwork + "\n\n");
}

TEST_F(Exchange, DebugLinesMaskCredentials) {
  answer(200, "{}");
  // Every value but the project id contains "secret", so the single search below covers all four
  // credentials.
  vc::request::HeaderMap auth{{"X-Auth-Token", "secret-token-value"},
                              {"X-Auth-Project-Id", "space-1"},
                              {"X-Auth-RefreshToken", "secret-refresh"},
                              {"X-API-Key", "secret-key"},
                              {"X-CF-Token", "secret-cf"}};
  testing::internal::CaptureStdout();
  reqtest::parse(NewRequestClient().Get(srv.url("/v3/x")).SetDebug(true).SetHeader(auth).Do());
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(seen.get_header_value("X-Auth-Token"), "secret-token-value");  // sent, never shown
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  EXPECT_NE(log.find("X-Auth-Project-Id:[space-1]"), std::string::npos) << log;
  // The mask has a fixed eight asterisks and does not reveal the length of the value.
  EXPECT_NE(log.find("X-Auth-Token:[********]"), std::string::npos) << log;
  // The dot does not match a line feed, so each map pattern stays within its own line and leaves
  // room for other headers. The Content-Length of 2 is that of the body {}.
  std::regex lines(
      "\\[http-req\\][0-9/]{10} [0-9:]{8} HTTP Request Url: http://127\\.0\\.0\\.1:\\d+/v3/x\n"
      "\\[http-req\\][0-9/]{10} [0-9:]{8} HTTP Request body: null\n"
      "\\[http-req\\][0-9/]{10} [0-9:]{8} HTTP Request Header: map\\[.*\\]\n"
      "\\[http-resp\\][0-9/]{10} [0-9:]{8} HTTP Response Status: 200 OK\n"
      "\\[http-resp\\][0-9/]{10} [0-9:]{8} HTTP Response Header: map\\[.*Content-Length:\\[2\\].*\\]\n");
  EXPECT_TRUE(std::regex_match(log, lines)) << log;
}

// One read bit for the group or for others is enough to be reported: modes 0600 and 0400 pass
// quietly, 0640 and 0404 do not. In all four cases the key is still loaded.
TEST(RequestClient, KeyOpenToOthersIsReportedAndStillUsed) {
  struct Case {
    std::filesystem::perms mode;
    bool warned;
  } cases[] = {
      {std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, false},
      {std::filesystem::perms::owner_read, false},
      {std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read,
       true},
      {std::filesystem::perms::owner_read | std::filesystem::perms::others_read, true},
  };
  auto [cert, key] = reqtest::makeKeyPair();
  for (const auto& c : cases) {
    reqtest::UiCapture ui;
    reqtest::TempDir dir;
    dir.write("cert.pem", cert);
    dir.write("key.pem", key);
    // Set after writing, because a file with mode 0400 could not normally be opened for writing.
    // The call replaces the whole mode, so the umask has no say in the result.
    std::filesystem::permissions(dir.path() / "key.pem", c.mode);
    testing::internal::CaptureStderr();
    RequestClient client = NewRequestClient();
    client.Get("https://h/x").SetTLS(dir.path().string());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(client.Client.tls) << "the command goes on";
    // Reported to the caller, who warns once a process; never printed here.
    EXPECT_EQ(client.KeyOpenToOthers(), c.warned);
    EXPECT_EQ(err, "");
  }
}
