// Answers outside 2xx through the built executable: a redirect or "not
// modified" is no success and is never followed; the command ends with the
// service's text and status 1, for a query and for changes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/bad_server/raw_server.hpp"
#include "e2e/support/harness.hpp"
#include "sandbox/sandbox.hpp"

namespace {

using badserver::RawServer;

struct StatusCase {
  std::string statusLine;
  std::string body;  // sent as it stands; a 304 carries none
};

TEST(AnswerStatusE2E, RedirectsAndNotModifiedEndWithTheServiceTextAndStatusOne) {
  vcsandbox::SandboxOptions o;
  o.tlsPort = -1;
  o.httpPort = 0;
  vcsandbox::Sandbox sb(o);
  sb.start();
  sb.addGroup("web", 0);
  // Each redirect points at the stand-in service, which would answer the
  // same request with a success: followed, the command would pass.
  const std::string elsewhere = "http://127.0.0.1:" + std::to_string(sb.httpPort());

  const std::vector<StatusCase> statuses = {
      {"300 Multiple Choices", R"({"message":"choose"})"},
      {"301 Moved Permanently", R"({"message":"moved"})"},
      {"302 Found", "found elsewhere"},
      {"304 Not Modified", ""},
      {"307 Temporary Redirect", "try later there"},
      {"308 Permanent Redirect", "gone there"},
  };
  struct Command {
    std::vector<std::string> words;
    std::string method, path;  // where it redirects to
  };
  const std::vector<Command> commands = {
      {{"groups"}, "GET", "/v3/containers/groups"},
      {{"group-create", "--name", "web2", "img"}, "POST", "/v3/containers/groups"},
      {{"group-remove", "web"}, "DELETE", "/v3/containers/groups/web"},
  };
  for (const auto& s : statuses) {
    for (const auto& c : commands) {
      const std::string what = c.words[0] + " answered " + s.statusLine;
      std::string head = "HTTP/1.1 " + s.statusLine + "\r\nLocation: " + elsewhere + c.path + "\r\n";
      if (!s.body.empty())
        head += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(s.body.size()) + "\r\n";
      const std::string raw = head + "Connection: close\r\n\r\n" + s.body;
      std::string method;
      int connections = 0;
      e2e::RunResult r;
      {
        RawServer server([&raw, &method](int conn, RawServer& self) {
          std::string request;
          if (!self.readRequest(conn, &request)) return;
          method = request.substr(0, request.find(' '));
          RawServer::send(conn, raw);
        });
        e2e::TempHome home;
        sb.layOutHome(home.path(), /*devMode=*/true);
        nlohmann::json cf = nlohmann::json::parse(home.readFile(".cf/config.json"));
        cf["Target"] = server.url("");
        home.writeCfConfig(cf);
        r = home.run(c.words, {{"VC_DEV", "true"}});
        connections = server.connections();
      }  // the server's threads have ended: method is settled
      EXPECT_EQ(r.status, 1) << what << ": " << r.out << r.err;
      // One failure block: the body between line feeds (empty for a 304).
      EXPECT_EQ(r.out, "FAILED\n\n" + s.body + "\n\n\n") << what;
      EXPECT_EQ(r.err, "") << what;
      EXPECT_EQ(connections, 1) << what;
      EXPECT_EQ(method, c.method) << what;
    }
  }
  // Nothing went where the redirects pointed.
  EXPECT_TRUE(sb.requests().empty());
  EXPECT_EQ(sb.state()["groups"].size(), 1u);
}

}  // namespace
