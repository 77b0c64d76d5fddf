// Group creation, update, removal, service binding and routes, run in this
// process against the fake service: bodies byte for byte, the checks and
// their order, the calls made, and the output lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "containers-plugin/commands/groups/group_plugin.hpp"
#include "unit/support/fake_env.hpp"

namespace {

using Words = std::vector<std::string>;

// Drives the group commands with word lists and checks what reaches the service and what the user
// reads. A test first registers the fake service's answer, then calls the handler on the fixture's
// environment, then looks at the recorded requests and at h.out(). One registered answer serves
// repeated calls, and requests pile up during a test, so loops that send compare with a running
// count and clear the output before each pass. Commands that should fail run inside h.ending,
// which returns their status and output.
class GroupChange : public ::testing::Test {
 protected:
  // The registry host the plugin derives from the fake's address (no saved setting).
  static std::string registry() { return "registry.vc.test"; }

  // Creations sent so far in this test, oldest first, so back() is the latest one.
  std::vector<handlertest::FakeCall> posts() const { return h.fake.calls("POST", "/v3/containers/groups"); }
  // The service takes the group, as it answers a creation.
  void acceptCreate() { h.fake.answer("POST", "/v3/containers/groups", 201, R"({"Id":"g-1","Warnings":[]})"); }
  // The service takes a change to a group and answers with its record.
  void acceptChange(const std::string& method, const std::string& path) {
    h.fake.answer(method, path, 200, R"({"Id":"g-1","Name":"web"})");
  }
  // The name goes into the JSON as it is, so it must hold no quote or backslash.
  static std::string groupNotFound(const std::string& name) {
    return R"({"code":"NOT_FOUND","message":"Group ')" + name + R"(' was not found"})";
  }

  std::string writeFile(const std::string& name, const std::string& content) {
    std::filesystem::path p = h.home / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }

  handlertest::FakeEnv h;
};

// A usage failure ends the command the way every failure does, so it can be
// watched in process: the catalogue's usage, status 1, nothing sent.
TEST_F(GroupChange, UsageFailureEndsInProcessWithTheCommandsUsage) {
  // A name with nothing to change is a usage failure. Its output starts with "Incorrect Usage."
  // and has no FAILED line, unlike the one for a bad count.
  auto end = h.ending([&] { vc::groups::GroupUpdate(h.env, {"update", "web"}); });
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.out,
            "Incorrect Usage.\nThe command options or arguments were specified incorrectly. Review the following "
            "usage information and try entering the command again.\n\nUSAGE:\n   kestrix vc group-update [--min "
            "MIN_INSTANCE_COUNT] [--max MAX_INSTANCE_COUNT] [--desired DESIRED_INSTANCE_COUNT] [-e ENV_KEY=ENV_VAL] "
            "GROUP_NAME\n\n");
  EXPECT_TRUE(h.fake.calls().empty());
}

// ---------------------------------------------------------------- create

TEST_F(GroupChange, CreateWithEveryOptionSendsTheFullBodyAndTheBindHeaders) {
  acceptCreate();
  h.env.apiKey = "key-123";
  // Options are read up to the image ns/img; the words after it, run and this, become Cmd. -e and
  // --env add to one list in the order typed.
  vc::groups::GroupCreate(h.env, {"create", "--name", "web",       "-n",    "h1",     "-d",         "d1",     "-m",
                                  "64",     "-e",     "A=1",       "--env", "B=2",    "-p",         "80/tcp", "-P",
                                  "--auto", "--anti", "--bind",    "app1",  "-v",     "vol1:/data", "--min",  "1",
                                  "--max",  "3",      "--desired", "2",     "ns/img", "run",        "this"});
  auto reqs = posts();
  ASSERT_EQ(reqs.size(), 1u);
  // The switches and the three counts travel as strings such as "true" and "2", while Memory,
  // CpuShares and Port are numbers. NumberCpus is 1 with 64 MB here and 4 with the 256 MB of the
  // defaults test. The members stand in alphabetical order, and the comparison is with the exact
  // text, so a changed order fails.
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
  // The token travels together with the API key, and both need --bind; the next two tests each
  // lack one of these conditions.
  EXPECT_EQ(reqs[0].header("X-CF-Token"), h.token);
  EXPECT_EQ(h.fake.calls().size(), 1u);
  EXPECT_NE(h.out().find("Created group \"web\" (id: g-1).\n"), std::string::npos) << h.out();
}

TEST_F(GroupChange, CreateWithDefaultsSendsNullsAndLeavesOutOptionalMembers) {
  h.env.apiKey = "key-123";  // no --bind: never sent
  // The 3 among the warnings shows that entries other than strings are accepted; the list is
  // printed in brackets with blanks between, as [low on memory 3].
  h.fake.answer("POST", "/v3/containers/groups", 201, R"({"Id":"g-9","Warnings":["low on memory",3]})");
  vc::groups::GroupCreate(h.env, {"create", "--name", "web", "img"});
  auto reqs = posts();
  ASSERT_EQ(reqs.size(), 1u);
  // What was not typed is sent in different ways: Env and Volumes become null, Cmd an empty list,
  // and KestrixApp, Port, PublishAllPorts and Route are left out altogether. Memory defaults to
  // 256, the counts to a desired 2, a maximum of 2 and a minimum of 1.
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
  acceptCreate();
  vc::groups::GroupCreate(h.env, {"create", "--name", "web", "--bind", "app1", "-n", "only-host", "-p", "8080", "img"});
  auto reqs = posts();
  ASSERT_EQ(reqs.size(), 1u);
  auto body = nlohmann::json::parse(reqs[0].body);
  EXPECT_EQ(body["KestrixApp"], "app1");
  EXPECT_EQ(body["Port"], 8080);
  EXPECT_FALSE(body.contains("Route"));  // a host without a domain is dropped
  // Naming an app is not enough: without a key the token stays behind as well.
  EXPECT_FALSE(reqs[0].hasHeader("X-API-Key"));
  EXPECT_FALSE(reqs[0].hasHeader("X-CF-Token"));
}

TEST_F(GroupChange, CreateNormalisesTheCountsInBodyAndOutput) {
  struct Case {
    Words counts;
    std::string desired, max, min;
  };
  // A typed --max caps the desired count: 5 with a maximum of 3 gives 3. Without --max the maximum
  // follows instead: '07' becomes 7 and lifts the default maximum from 2 to 7. Quotes, a leading
  // plus and leading zeros are gone from what is sent, and a minimum of 0 stays 0 and is not
  // replaced by the default 1.
  const std::vector<Case> cases = {
      {{}, "2", "2", "1"},
      {{"--desired", "5", "--max", "3"}, "3", "3", "1"},
      {{"--min", "'2'", "--desired", "'07'"}, "7", "7", "2"},
      {{"--max", "\"5\"", "--desired", "+4"}, "4", "5", "1"},
      {{"--min", "0", "--desired", "1", "--max", "1"}, "1", "1", "0"},
  };
  acceptCreate();
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "g" + std::to_string(++n);
    Words words = {"create", "--name", name};
    words.insert(words.end(), c.counts.begin(), c.counts.end());
    words.push_back("img");
    h.clearOut();
    vc::groups::GroupCreate(h.env, words);
    // posts() still holds the earlier passes, so the total must be n. The ASSERT also makes sure
    // that back() below is this pass's request.
    ASSERT_EQ(posts().size(), static_cast<std::size_t>(n)) << name;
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
  // A memory of 0 gets this message too; it is not taken as the option being left out.
  const std::string memory =
      "The configuration request was not valid. Allowed memory configurations in MB are:\n"
      "[64 128 256 512 1024 2048 4096 8192 16384]\nTry again.";
  const std::string image = "Specify an image for your group and try again.";
  struct Case {
    Words words;
    std::string message;
  };
  // Rows with several mistakes pin the order: counts, name, volumes, memory, image. A bad --min
  // together with a bad volume, a bad memory size, no name and no image reports only the number,
  // and "-m 100" without an image reports the memory. One bad volume beside a good one is enough,
  // and both sides of the colon must be filled.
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
  EXPECT_TRUE(h.fake.calls().empty());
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
  // The rules were checked on processImage alone; one creation shows that the command sends its
  // result.
  acceptCreate();
  vc::groups::GroupCreate(h.env, {"create", "--name", "web", "quintaro"});
  EXPECT_EQ(nlohmann::json::parse(posts().back().body)["Image"], reg + "/quintaro");
}

TEST_F(GroupChange, CreateMergesEnvironmentFilesBeforeTypedValues) {
  std::string one = writeFile("one.env", "# settings\nA=1\r\nB=two words\n");
  std::string two = writeFile("two.env", "A=3\n");
  acceptCreate();
  // C=4 is typed between the two files but ends up behind both, and A=1 and A=3 are both sent.
  vc::groups::GroupCreate(h.env, {"create", "--name", "web", "--env-file", one, "-e", "C=4", "--env-file", two, "img"});
  EXPECT_EQ(nlohmann::json::parse(posts().back().body)["Env"], (nlohmann::json{"A=1", "B=two words", "A=3", "C=4"}));
  EXPECT_EQ(h.out().find("poorly"), std::string::npos);
}

TEST_F(GroupChange, CreateWarnsAndKeepsTypedValuesWhenAFileIsBad) {
  std::string good = writeFile("good.env", "A=1\n");
  std::string bad = writeFile("bad.env", "B C=1\n");
  acceptCreate();
  vc::groups::GroupCreate(h.env,
                          {"create", "--name", "web", "--env-file", good, "--env-file", bad, "-e", "D=4", "img"});
  // The bad file takes the good one down with it, so A=1 is missing, but the typed D=4 is kept and
  // the creation still goes out.
  EXPECT_EQ(nlohmann::json::parse(posts().back().body)["Env"], (nlohmann::json{"D=4"}));
  // Matched at the very start of the output: the warning comes before OK, and the command does not
  // end as a failure.
  EXPECT_EQ(h.out().rfind("poorly formatted environment: variable 'B C' has white spaces\nOK\n", 0), 0u) << h.out();

  // Only a file, and it is missing: an empty list, not null, since a file was named.
  h.clearOut();
  vc::groups::GroupCreate(h.env, {"create", "--name", "web2", "--env-file", (h.home / "missing.env").string(), "img"});
  EXPECT_EQ(nlohmann::json::parse(posts().back().body)["Env"], nlohmann::json::array());
  EXPECT_NE(h.out().find("missing.env: No such file or directory\n"), std::string::npos) << h.out();
}

TEST_F(GroupChange, CreateRefusedByTheServiceShowsItsBodyOnly) {
  // The answer's body is plain text and not JSON; it is printed as it came, behind FAILED and with
  // blank lines around it.
  h.fake.answer("POST", "/v3/containers/groups", 409, "quota");
  auto end = h.ending([&] { vc::groups::GroupCreate(h.env, {"create", "--name", "web", "img"}); });
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.out, "FAILED\n\nquota\n\n\n");
}

TEST(TrimQuote, Table) {
  struct Case {
    std::string in;
    std::string out;  // "!" for the number error
  };
  // Quotes of both kinds are stripped, also nested ones, as are a plus sign and leading zeros; a
  // minus stays. An empty input passes as empty, but quotes with nothing in them are an error.
  // Blanks, trailing letters, hexadecimal and two signs in a row are refused, and so is the
  // 20-digit number, which does not fit into 64 bits.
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
  acceptChange("PATCH", "/v3/containers/groups/web");
  struct Case {
    Words words;
    std::string body;
  };
  // An update carries only what was typed: a missing count is left out, without the defaults that
  // creation fills in. NumberInstances is there even when empty, and Environment is null when no
  // -e was given. Unlike in a creation, the members are not in alphabetical order: NumberInstances
  // stands before Environment, and the text is compared exactly.
  const std::vector<Case> cases = {
      {{"update", "-e", "A=1", "web"}, R"({"NumberInstances":{},"Environment":["A=1"]})"},
      {{"update", "--max", "\"5\"", "web"}, R"({"NumberInstances":{"Max":"5"},"Environment":null})"},
      {{"update", "--desired", "'3'", "--min", "+1", "-e", "X=a b", "-e", "Y=", "web"},
       R"({"NumberInstances":{"Desired":"3","Min":"1"},"Environment":["X=a b","Y="]})"},
  };
  std::size_t sent = 0;
  for (const auto& c : cases) {
    h.clearOut();
    vc::groups::GroupUpdate(h.env, c.words);
    auto reqs = h.fake.calls("PATCH", "/v3/containers/groups/web");
    // The fake keeps the requests of earlier rows, so the count must go up by exactly one per row.
    ASSERT_EQ(reqs.size(), ++sent);
    EXPECT_EQ(reqs.back().body, c.body);
    EXPECT_EQ(reqs.back().header("Content-Type"), "application/json");
    EXPECT_EQ(h.out(), "OK\nGroup update was requested.\n");
  }
  EXPECT_EQ(h.fake.calls().size(), cases.size());
}

TEST_F(GroupChange, UpdateWithABadCountSendsNothing) {
  auto end = h.ending([&] { vc::groups::GroupUpdate(h.env, {"update", "--min", "two", "web"}); });
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.out, "FAILED\nmax, min, desired value has to be a number\n\n");
  EXPECT_TRUE(h.fake.calls().empty());
}

// ---------------------------------------------------------------- remove

TEST_F(GroupChange, RemoveForcedInCommandLineOrder) {
  // The * stands for the group's name, so one answer covers both removals.
  h.fake.answer("DELETE", "/v3/containers/groups/*", 204);
  std::ostringstream err;
  kestrix::terminal::Progress progress(err, true);
  vc::groups::GroupRemove(h.env, {"remove", "-f", "a", "b"}, progress);
  EXPECT_EQ(h.out(), "OK\nGroup removal for 'a' was requested.\nOK\nGroup removal for 'b' was requested.\n");
  auto reqs = h.fake.calls("DELETE", "/v3/containers/groups/*");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path(), "/v3/containers/groups/a");
  EXPECT_EQ(reqs[1].path(), "/v3/containers/groups/b");
  for (const auto& r : reqs) {
    EXPECT_NE(r.target.find("?force=true"), std::string::npos) << r.target;
    EXPECT_EQ(r.body, "null");  // no body value: the DELETE carries null and no JSON headers
    EXPECT_FALSE(r.hasHeader("Content-Type"));
  }
  EXPECT_EQ(h.fake.calls().size(), 2u);
  // The progress line went to its own stream and was erased before the report.
  EXPECT_NE(err.str().find("2 of 2 done"), std::string::npos) << err.str();
  EXPECT_EQ(h.out().find("done"), std::string::npos);
}

TEST_F(GroupChange, RemoveTakesOptionsAfterANameAsNames) {
  h.fake.answer("DELETE", "/v3/containers/groups/a", 204);
  h.fake.answer("DELETE", "/v3/containers/groups/-f", 404, groupNotFound("-f"));
  std::ostringstream err;
  kestrix::terminal::Progress progress(err, false);
  // Options end at the first name, so this -f is sent as a group name, and neither request carries
  // force.
  auto end = h.ending([&] { vc::groups::GroupRemove(h.env, {"remove", "a", "-f"}, progress); });
  EXPECT_EQ(end.status, 1);  // there is no group "-f"
  auto reqs = h.fake.calls("DELETE", "/v3/containers/groups/*");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].path(), "/v3/containers/groups/-f");
  for (const auto& r : reqs) EXPECT_EQ(r.target.find("force"), std::string::npos) << r.target;
  // A failure for one name marks the whole command FAILED, but the removal that worked is still
  // reported, followed by the service's error. Only the start of the output is compared.
  EXPECT_EQ(end.out.rfind("FAILED\nGroup removal for 'a' was requested.\n\n{", 0), 0u) << end.out;

  // Only options, no names: nothing is sent and nothing printed.
  const std::size_t before = h.fake.calls().size();
  h.clearOut();
  vc::groups::GroupRemove(h.env, {"remove", "--force"}, progress);
  EXPECT_EQ(h.out(), "");
  EXPECT_EQ(h.fake.calls().size(), before);
}

TEST_F(GroupChange, RemoveWithoutAnswerShowsTheNetworkMessageInItsPlace) {
  // Nothing listens at the service's address.
  kestrix::rest::TransportFailure refused;
  refused.kind = kestrix::rest::FailureKind::Refused;
  refused.target = h.env.service.authority();
  h.fake.fail("DELETE", "/v3/containers/groups/*", refused);
  std::ostringstream err;
  kestrix::terminal::Progress progress(err, false);
  auto end = h.ending([&] { vc::groups::GroupRemove(h.env, {"remove", "a", "b"}, progress); });
  EXPECT_EQ(end.status, 1);
  // FAILED appears once and the network message twice, once in place of each name's line.
  EXPECT_EQ(end.out,
            "FAILED\n\nError getting response, check your network connection.\n\n\n"
            "Error getting response, check your network connection.\n\n\n");
  // The failure for a does not stop the request for b.
  EXPECT_EQ(h.fake.calls("DELETE", "/v3/containers/groups/*").size(), 2u);
}

// ---------------------------------------------------------------- services and routes

TEST_F(GroupChange, ServiceBindAndUnbind) {
  acceptChange("PATCH", "/v3/containers/groups/web");
  // The action is passed on its own besides the words, and shows up in the body and the output
  // line. Services is a list even for the one name typed.
  vc::groups::ServiceBindAction(h.env, "bind", {"service", "bind", "web", "db"});
  auto reqs = h.fake.calls("PATCH", "/v3/containers/groups/web");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, R"({"KestrixServices":{"Action":"bind","Services":["db"]}})");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(h.out(), "OK\nService bind successfully requested.\n");

  h.clearOut();
  vc::groups::ServiceBindAction(h.env, "unbind", {"service", "unbind", "web", "db"});
  reqs = h.fake.calls("PATCH", "/v3/containers/groups/web");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].body, R"({"KestrixServices":{"Action":"unbind","Services":["db"]}})");
  EXPECT_EQ(reqs[1].header("Content-Type"), "application/json");
  EXPECT_EQ(h.out(), "OK\nService unbind successfully requested.\n");
  EXPECT_EQ(h.fake.calls().size(), 2u);
}

TEST_F(GroupChange, RoutesMapAndUnmap) {
  acceptChange("POST", "/v3/containers/groups/web/maproute");
  acceptChange("POST", "/v3/containers/groups/web/unmaproute");
  struct Case {
    Words words;
    std::string target, body, out;
  };
  // Without a host the body still carries an empty "host", but the output names the domain alone:
  // h1 and d1 give 'h1.d1', d2 alone gives 'd2'. Unmapping names only the group. The rows also use
  // the short options, the long ones and the form with an equals sign.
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
  std::size_t sent = 0;
  for (const auto& c : cases) {
    h.clearOut();
    if (c.words[0] == "map") {
      vc::groups::RouteMap(h.env, c.words);
    } else {
      vc::groups::RouteUnmap(h.env, c.words);
    }
    const auto& reqs = h.fake.calls();
    ASSERT_EQ(reqs.size(), ++sent);
    EXPECT_EQ(reqs.back().method, "POST");
    EXPECT_EQ(reqs.back().target, c.target);
    EXPECT_EQ(reqs.back().body, c.body);
    EXPECT_EQ(reqs.back().header("Content-Type"), "application/json");
    EXPECT_EQ(h.out(), c.out);
  }
}

TEST_F(GroupChange, RouteWithoutOptionsStillSendsAndShowsTheRefusal) {
  h.fake.answer("POST", "/v3/containers/groups/web/maproute", 400,
                R"({"code":"BAD_REQUEST","message":"a domain is required for a route"})");
  // The command does not check for a domain itself: both members go out as empty strings, and the
  // service's refusal becomes the ending.
  auto end = h.ending([&] { vc::groups::RouteMap(h.env, {"map", "web"}); });
  EXPECT_EQ(end.status, 1);
  // at(0) throws if nothing was sent, where [0] would read past the end.
  EXPECT_EQ(h.fake.calls("POST", "/v3/containers/groups/web/maproute").at(0).body, R"({"domain":"","host":""})");
  EXPECT_NE(end.out.find("a domain is required"), std::string::npos) << end.out;
}

TEST_F(GroupChange, NamesAreOnePathSegment) {
  h.fake.answer("POST", "/v3/containers/groups/*/unmaproute", 404, groupNotFound("../web"));
  auto end = h.ending([&] { vc::groups::RouteUnmap(h.env, {"unmap", "-d", "d1", "../web"}); });
  EXPECT_EQ(end.status, 1);
  ASSERT_EQ(h.fake.calls().size(), 1u);
  // The slash in the name becomes %2F and the dots stay, so ../web remains a single segment. Sent
  // as typed, it would add a segment, and the .. could lead the request out of the groups path.
  EXPECT_EQ(h.fake.calls().back().target, "/v3/containers/groups/..%2Fweb/unmaproute");
}

}  // namespace
