// Group creation, update, removal, service binding and routes, run in this
// process against the stand-in service: bodies byte for byte, the checks
// and their order, and the output lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "containers-plugin/commands/groups/group_plugin.hpp"
#include "unit/support/handler_env.hpp"

namespace {

using Words = std::vector<std::string>;

class GroupChange : public ::testing::Test {
 protected:
  // The registry host the plugin derives for this sandbox (no saved setting).
  std::string registry() const { return "registry.127.0.0.1:" + std::to_string(h.sandbox.httpPort()); }

  std::vector<vcsandbox::RequestRecord> posts() const { return h.sandbox.requests("POST", "/v3/containers/groups"); }

  std::string writeFile(const std::string& name, const std::string& content) {
    std::filesystem::path p = h.home / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }

  handlertest::HandlerEnv h;
};

// A usage failure ends the command the way every failure does, so it can be
// watched in process: the catalogue's usage, status 1, nothing sent.
TEST_F(GroupChange, UsageFailureEndsInProcessWithTheCommandsUsage) {
  auto end = h.ending([&] { vc::groups::GroupUpdate(h.env, {"update", "web"}); });
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.out,
            "Incorrect Usage.\nThe command options or arguments were specified incorrectly. Review the following "
            "usage information and try entering the command again.\n\nUSAGE:\n   kestrix vc group-update [--min "
            "MIN_INSTANCE_COUNT] [--max MAX_INSTANCE_COUNT] [--desired DESIRED_INSTANCE_COUNT] [-e ENV_KEY=ENV_VAL] "
            "GROUP_NAME\n\n");
  EXPECT_TRUE(h.sandbox.requests().empty());
}

// ---------------------------------------------------------------- create

TEST_F(GroupChange, CreateWithEveryOptionSendsTheFullBodyAndTheBindHeaders) {
  h.sandbox.addVolume("vol1");
  h.env.apiKey = "key-123";
  vc::groups::GroupCreate(h.env, {"create", "--name", "web",       "-n",    "h1",     "-d",         "d1",     "-m",
                                  "64",     "-e",     "A=1",       "--env", "B=2",    "-p",         "80/tcp", "-P",
                                  "--auto", "--anti", "--bind",    "app1",  "-v",     "vol1:/data", "--min",  "1",
                                  "--max",  "3",      "--desired", "2",     "ns/img", "run",        "this"});
  auto reqs = posts();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(
      reqs[0].body,
      R"({"AntiAffinity":"true","Autorecovery":"true","Cmd":["run","this"],"CpuShares":1024,)"
      R"("Env":["A=1","B=2"],"Image":")" +
          registry() +
          R"(/ns/img","KestrixApp":"app1","Memory":64,)"
          R"("Name":"web","NumberCpus":1,"NumberInstances":{"Desired":"2","Max":"3","Min":"1"},"Port":0,)"
          R"("PublishAllPorts":"true","Route":{"domain":"d1","host":"h1"},"Volumes":["vol1:/data"],"WorkingDir":""})");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].header("Accept"), "application/json");
  EXPECT_EQ(reqs[0].header("X-API-Key"), "key-123");
  EXPECT_EQ(reqs[0].header("X-CF-Token"), h.sandbox.token());
  EXPECT_EQ(reqs[0].status, 201);
  auto groups = h.sandbox.state()["groups"];
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]["Routes"], nlohmann::json::array({"h1.d1"}));
}

TEST_F(GroupChange, CreateWithDefaultsSendsNullsAndLeavesOutOptionalMembers) {
  h.env.apiKey = "key-123";  // no --bind: never sent
  h.sandbox.addOverride({.method = "POST",
                         .path = "/v3/containers/groups",
                         .status = 201,
                         .body = R"({"Id":"g-9","Warnings":["low on memory",3]})"});
  vc::groups::GroupCreate(h.env, {"create", "--name", "web", "img"});
  auto reqs = posts();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body,
            R"({"AntiAffinity":"false","Autorecovery":"false","Cmd":[],"CpuShares":1024,"Env":null,"Image":"img",)"
            R"("Memory":256,"Name":"web","NumberCpus":4,"NumberInstances":{"Desired":"2","Max":"2","Min":"1"},)"
            R"("Volumes":null,"WorkingDir":""})");
  EXPECT_FALSE(reqs[0].hasHeader("X-API-Key"));
  EXPECT_FALSE(reqs[0].hasHeader("X-CF-Token"));
  EXPECT_EQ(h.out(),
            "OK\nGroup creation was requested.\n[low on memory 3]\nCreated group \"web\" (id: g-9).\n"
            "Minimum container instances: 1\nMaximum container instances: 2\nDesired container instances: 2\n");
}

TEST_F(GroupChange, CreateBindWithoutApiKeySendsTheAppOnly) {
  vc::groups::GroupCreate(h.env, {"create", "--name", "web", "--bind", "app1", "-n", "only-host", "-p", "8080", "img"});
  auto reqs = posts();
  ASSERT_EQ(reqs.size(), 1u);
  auto body = nlohmann::json::parse(reqs[0].body);
  EXPECT_EQ(body["KestrixApp"], "app1");
  EXPECT_EQ(body["Port"], 8080);
  EXPECT_FALSE(body.contains("Route"));  // a host without a domain is dropped
  EXPECT_FALSE(reqs[0].hasHeader("X-API-Key"));
  EXPECT_FALSE(reqs[0].hasHeader("X-CF-Token"));
}

TEST_F(GroupChange, CreateNormalisesTheCountsInBodyAndOutput) {
  struct Case {
    Words counts;
    std::string desired, max, min;
  };
  const std::vector<Case> cases = {
      {{}, "2", "2", "1"},
      {{"--desired", "5", "--max", "3"}, "3", "3", "1"},
      {{"--min", "'2'", "--desired", "'07'"}, "7", "7", "2"},
      {{"--max", "\"5\"", "--desired", "+4"}, "4", "5", "1"},
      {{"--min", "0", "--desired", "1", "--max", "1"}, "1", "1", "0"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "g" + std::to_string(++n);
    Words words = {"create", "--name", name};
    words.insert(words.end(), c.counts.begin(), c.counts.end());
    words.push_back("img");
    h.clearOut();
    vc::groups::GroupCreate(h.env, words);
    auto body = nlohmann::json::parse(posts().back().body);
    EXPECT_EQ(body["NumberInstances"], (nlohmann::json{{"Desired", c.desired}, {"Max", c.max}, {"Min", c.min}}))
        << name;
    EXPECT_NE(h.out().find("Minimum container instances: " + c.min + "\nMaximum container instances: " + c.max +
                           "\nDesired container instances: " + c.desired + "\n"),
              std::string::npos)
        << name << "\n"
        << h.out();
  }
}

TEST_F(GroupChange, CreateChecksRunInOrderAndSendNothing) {
  const std::string number = "max, min, desired value has to be a number";
  const std::string name = "Specify a name for your group by using the '--name' option and try again.";
  const std::string volume = "Invalid '--volume' or '-v' option syntax. Try again.";
  const std::string memory =
      "The configuration request was not valid. Allowed memory configurations in MB are:\n"
      "[64 128 256 512 1024 2048 4096 8192 16384]\nTry again.";
  const std::string image = "Specify an image for your group and try again.";
  struct Case {
    Words words;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"create", "--name", "web", "--min", "two", "img"}, number},
      {{"create", "--name", "web", "--max", "''", "img"}, number},
      {{"create", "--name", "web", "--desired", "1.5", "img"}, number},
      {{"create", "--min", "x", "-v", "bad", "-m", "100"}, number},  // counts come first
      {{"create", "img"}, name},
      {{"create", "-v", "bad", "-m", "100"}, name},
      {{"create", "--name", "web", "-v", "vol", "img"}, volume},
      {{"create", "--name", "web", "-v", ":/data", "img"}, volume},
      {{"create", "--name", "web", "-v", "vol:", "img"}, volume},
      {{"create", "--name", "web", "-v", "ok:/a", "--volume", "bad", "img"}, volume},
      {{"create", "--name", "web", "-v", "bad", "-m", "100"}, volume},
      {{"create", "--name", "web", "-m", "100", "img"}, memory},
      {{"create", "--name", "web", "-m", "0", "img"}, memory},
      {{"create", "--name", "web", "-m", "100"}, memory},
      {{"create", "--name", "web"}, image},
  };
  for (const auto& c : cases) {
    h.clearOut();
    auto end = h.ending([&] { vc::groups::GroupCreate(h.env, c.words); });
    EXPECT_EQ(end.status, 1) << c.message;
    EXPECT_EQ(end.out, "FAILED\n" + c.message + "\n\n") << c.words.size();
  }
  EXPECT_TRUE(h.sandbox.requests().empty());
}

TEST_F(GroupChange, CreateImageNames) {
  struct Case {
    std::string typed, sent;
  };
  const std::string reg = registry();
  const std::vector<Case> cases = {
      {"myimage", "myimage"},              // bare and not public: as typed
      {"pellamyr", reg + "/pellamyr"},     // public
      {"Pellamyr", "Pellamyr"},            // the public list is case-sensitive
      {"ns/app:1", reg + "/ns/app:1"},     // namespaced
      {reg + "/ns/app", reg + "/ns/app"},  // names the registry already
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vc::processImage(c.typed, reg), c.sent) << c.typed;
  }
  vc::groups::GroupCreate(h.env, {"create", "--name", "web", "quintaro"});
  EXPECT_EQ(nlohmann::json::parse(posts().back().body)["Image"], reg + "/quintaro");
}

TEST_F(GroupChange, CreateMergesEnvironmentFilesBeforeTypedValues) {
  std::string one = writeFile("one.env", "# settings\nA=1\r\nB=two words\n");
  std::string two = writeFile("two.env", "A=3\n");
  vc::groups::GroupCreate(h.env, {"create", "--name", "web", "--env-file", one, "-e", "C=4", "--env-file", two, "img"});
  EXPECT_EQ(nlohmann::json::parse(posts().back().body)["Env"], (nlohmann::json{"A=1", "B=two words", "A=3", "C=4"}));
  EXPECT_EQ(h.out().find("poorly"), std::string::npos);
}

TEST_F(GroupChange, CreateWarnsAndKeepsTypedValuesWhenAFileIsBad) {
  std::string good = writeFile("good.env", "A=1\n");
  std::string bad = writeFile("bad.env", "B C=1\n");
  vc::groups::GroupCreate(h.env,
                          {"create", "--name", "web", "--env-file", good, "--env-file", bad, "-e", "D=4", "img"});
  EXPECT_EQ(nlohmann::json::parse(posts().back().body)["Env"], (nlohmann::json{"D=4"}));
  EXPECT_EQ(h.out().rfind("poorly formatted environment: variable 'B C' has white spaces\nOK\n", 0), 0u) << h.out();

  // Only a file, and it is missing: an empty list, not null, since a file was named.
  h.clearOut();
  vc::groups::GroupCreate(h.env, {"create", "--name", "web2", "--env-file", (h.home / "missing.env").string(), "img"});
  EXPECT_EQ(nlohmann::json::parse(posts().back().body)["Env"], nlohmann::json::array());
  EXPECT_NE(h.out().find("missing.env: No such file or directory\n"), std::string::npos) << h.out();
}

TEST_F(GroupChange, CreateRefusedByTheServiceShowsItsBodyOnly) {
  h.sandbox.addOverride({.method = "POST", .path = "/v3/containers/groups", .status = 409, .body = "quota"});
  auto end = h.ending([&] { vc::groups::GroupCreate(h.env, {"create", "--name", "web", "img"}); });
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.out, "FAILED\n\nquota\n\n\n");
}

TEST(TrimQuote, Table) {
  struct Case {
    std::string in;
    std::string out;  // "!" for the number error
  };
  const std::vector<Case> cases = {
      {"", ""},         {"3", "3"},
      {"'07'", "7"},    {"\"5\"", "5"},
      {"+5", "5"},      {"-2", "-2"},
      {"'\"9\"'", "9"}, {"''", "!"},
      {"two", "!"},     {"+-1", "!"},
      {" 3", "!"},      {"3x", "!"},
      {"0x10", "!"},    {"99999999999999999999", "!"},
  };
  for (const auto& c : cases) {
    auto got = vc::trimQuote(c.in);
    if (c.out == "!") {
      EXPECT_EQ(got.err.message(), "max, min, desired value has to be a number") << c.in;
    } else {
      EXPECT_FALSE(got.err) << c.in;
      EXPECT_EQ(got.value, c.out) << c.in;
    }
  }
}

// ---------------------------------------------------------------- update

TEST_F(GroupChange, UpdateSendsNormalisedCountsAndEnvironment) {
  h.sandbox.addGroup("web", 1);
  struct Case {
    Words words;
    std::string body;
  };
  const std::vector<Case> cases = {
      {{"update", "-e", "A=1", "web"}, R"({"NumberInstances":{},"Environment":["A=1"]})"},
      {{"update", "--max", "\"5\"", "web"}, R"({"NumberInstances":{"Max":"5"},"Environment":null})"},
      {{"update", "--desired", "'3'", "--min", "+1", "-e", "X=a b", "-e", "Y=", "web"},
       R"({"NumberInstances":{"Desired":"3","Min":"1"},"Environment":["X=a b","Y="]})"},
  };
  for (const auto& c : cases) {
    h.clearOut();
    vc::groups::GroupUpdate(h.env, c.words);
    auto reqs = h.sandbox.requests("PATCH", "/v3/containers/groups/web");
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.back().body, c.body);
    EXPECT_EQ(reqs.back().header("Content-Type"), "application/json");
    EXPECT_EQ(h.out(), "OK\nGroup update was requested.\n");
  }
  EXPECT_EQ(h.sandbox.state()["groups"][0]["NumberInstances"]["Max"], 5);
}

TEST_F(GroupChange, UpdateWithABadCountSendsNothing) {
  auto end = h.ending([&] { vc::groups::GroupUpdate(h.env, {"update", "--min", "two", "web"}); });
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.out, "FAILED\nmax, min, desired value has to be a number\n\n");
  EXPECT_TRUE(h.sandbox.requests().empty());
}

// ---------------------------------------------------------------- remove

TEST_F(GroupChange, RemoveForcedInCommandLineOrder) {
  h.sandbox.addGroup("a", 0);
  h.sandbox.addGroup("b", 0);
  std::ostringstream err;
  kestrix::terminal::Progress progress(err, true);
  vc::groups::GroupRemove(h.env, {"remove", "-f", "a", "b"}, progress);
  EXPECT_EQ(h.out(), "OK\nGroup removal for 'a' was requested.\nOK\nGroup removal for 'b' was requested.\n");
  auto reqs = h.sandbox.requests("DELETE", "/v3/containers/groups/*");
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) {
    EXPECT_NE(r.target.find("?force=true"), std::string::npos) << r.target;
    EXPECT_EQ(r.body, "null");  // no body value: the DELETE carries null and no JSON headers
    EXPECT_FALSE(r.hasHeader("Content-Type"));
  }
  EXPECT_TRUE(h.sandbox.state()["groups"].empty());
  // The progress line went to its own stream and was erased before the report.
  EXPECT_NE(err.str().find("2 of 2 done"), std::string::npos) << err.str();
  EXPECT_EQ(h.out().find("done"), std::string::npos);
}

TEST_F(GroupChange, RemoveReportsInCommandLineOrderWhateverTheOrderOfAnswers) {
  h.sandbox.addGroup("a", 0);
  h.sandbox.addGroup("c", 0);
  h.sandbox.addGroup("d", 0);
  // "a" answers last and "b" is refused; "c" and "d" answer first.
  h.sandbox.addOverride(
      {.method = "DELETE", .path = "/v3/containers/groups/a", .delay = std::chrono::milliseconds(400)});
  h.sandbox.addOverride({.method = "DELETE",
                         .path = "/v3/containers/groups/b",
                         .status = 409,
                         .body = "b is busy",
                         .delay = std::chrono::milliseconds(200)});
  std::ostringstream err;
  kestrix::terminal::Progress progress(err, false);
  auto end = h.ending([&] { vc::groups::GroupRemove(h.env, {"remove", "a", "b", "c", "d"}, progress); });
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.out,
            "FAILED\nGroup removal for 'a' was requested.\n\nb is busy\n\n"
            "Group removal for 'c' was requested.\nGroup removal for 'd' was requested.\n\n");
  auto reqs = h.sandbox.requests("DELETE", "/v3/containers/groups/*");
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs.back().target, "/v3/containers/groups/a");  // answered last
  EXPECT_EQ(err.str(), "");                                  // no terminal: no progress line
}

TEST_F(GroupChange, RemoveTakesOptionsAfterANameAsNames) {
  h.sandbox.addGroup("a", 0);
  std::ostringstream err;
  kestrix::terminal::Progress progress(err, false);
  auto end = h.ending([&] { vc::groups::GroupRemove(h.env, {"remove", "a", "-f"}, progress); });
  EXPECT_EQ(end.status, 1);  // there is no group "-f"
  auto reqs = h.sandbox.requests("DELETE", "/v3/containers/groups/*");
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) EXPECT_EQ(r.target.find("force"), std::string::npos) << r.target;
  EXPECT_EQ(end.out.rfind("FAILED\nGroup removal for 'a' was requested.\n\n{", 0), 0u) << end.out;

  // Only options, no names: nothing is sent and nothing printed.
  h.sandbox.clearRequests();
  h.clearOut();
  vc::groups::GroupRemove(h.env, {"remove", "--force"}, progress);
  EXPECT_EQ(h.out(), "");
  EXPECT_TRUE(h.sandbox.requests().empty());
}

TEST_F(GroupChange, RemoveWithoutAnswerShowsTheNetworkMessageInItsPlace) {
  h.sandbox.addGroup("a", 0);
  h.env.service =
      vc::ServiceAddress::FromUrl("http://127.0.0.1:1", h.env.service.developerMode);  // nothing listens there
  std::ostringstream err;
  kestrix::terminal::Progress progress(err, false);
  auto end = h.ending([&] { vc::groups::GroupRemove(h.env, {"remove", "a", "b"}, progress); });
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.out,
            "FAILED\n\nError getting response, check your network connection.\n\n\n"
            "Error getting response, check your network connection.\n\n\n");
}

// ---------------------------------------------------------------- services and routes

TEST_F(GroupChange, ServiceBindAndUnbind) {
  h.sandbox.addGroup("web", 0);
  vc::groups::ServiceBindAction(h.env, "bind", {"service", "bind", "web", "db"});
  auto reqs = h.sandbox.requests("PATCH", "/v3/containers/groups/web");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, R"({"KestrixServices":{"Action":"bind","Services":["db"]}})");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(h.out(), "OK\nService bind successfully requested.\n");
  EXPECT_EQ(h.sandbox.state()["groups"][0]["KestrixServices"], nlohmann::json::array({"db"}));

  h.clearOut();
  vc::groups::ServiceBindAction(h.env, "unbind", {"service", "unbind", "web", "db"});
  EXPECT_EQ(h.sandbox.requests("PATCH", "/v3/containers/groups/web").back().body,
            R"({"KestrixServices":{"Action":"unbind","Services":["db"]}})");
  EXPECT_EQ(h.out(), "OK\nService unbind successfully requested.\n");
  EXPECT_TRUE(h.sandbox.state()["groups"][0]["KestrixServices"].empty());
}

TEST_F(GroupChange, RoutesMapAndUnmap) {
  h.sandbox.addGroup("web", 0);
  struct Case {
    Words words;
    std::string target, body, out;
  };
  const std::vector<Case> cases = {
      {{"map", "-n", "h1", "-d", "d1", "web"},
       "/v3/containers/groups/web/maproute",
       R"({"domain":"d1","host":"h1"})",
       "OK\nMap route request was submitted for mapping 'web' to 'h1.d1'.\n"},
      {{"map", "--domain=d2", "web"},
       "/v3/containers/groups/web/maproute",
       R"({"domain":"d2","host":""})",
       "OK\nMap route request was submitted for mapping 'web' to 'd2'.\n"},
      {{"unmap", "--hostname", "h1", "--domain", "d1", "web"},
       "/v3/containers/groups/web/unmaproute",
       R"({"domain":"d1","host":"h1"})",
       "OK\nUnmap route request was submitted for 'web'.\n"},
  };
  for (const auto& c : cases) {
    h.clearOut();
    if (c.words[0] == "map") {
      vc::groups::RouteMap(h.env, c.words);
    } else {
      vc::groups::RouteUnmap(h.env, c.words);
    }
    auto reqs = h.sandbox.requests("POST", "/v3/containers/groups/*");
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.back().target, c.target);
    EXPECT_EQ(reqs.back().body, c.body);
    EXPECT_EQ(reqs.back().header("Content-Type"), "application/json");
    EXPECT_EQ(h.out(), c.out);
  }
  EXPECT_EQ(h.sandbox.state()["groups"][0]["Routes"], nlohmann::json::array({"d2"}));
}

TEST_F(GroupChange, RouteWithoutOptionsStillSendsAndShowsTheRefusal) {
  h.sandbox.addGroup("web", 0);
  auto end = h.ending([&] { vc::groups::RouteMap(h.env, {"map", "web"}); });
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(h.sandbox.requests("POST", "/v3/containers/groups/web/maproute").at(0).body, R"({"domain":"","host":""})");
  EXPECT_NE(end.out.find("a domain is required"), std::string::npos) << end.out;
}

TEST_F(GroupChange, NamesAreOnePathSegment) {
  h.sandbox.addGroup("web", 0);
  auto end = h.ending([&] { vc::groups::RouteUnmap(h.env, {"unmap", "-d", "d1", "../web"}); });
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(h.sandbox.requests().back().target, "/v3/containers/groups/..%2Fweb/unmaproute");
}

}  // namespace
