// Group changes through the built plugin in developer mode: what only a
// whole process shows (usage failures and option errors end it directly,
// API_KEY comes from its environment, traces go to its standard output).
#include <gtest/gtest.h>

#include "groups_common.hpp"
#include "e2e/support/sandbox_home.hpp"

namespace {

std::string usageReport(const std::string& usage) {
  return "Incorrect Usage.\nThe command options or arguments were specified incorrectly. Review the following usage "
         "information and try entering the command again.\n\nUSAGE:\n   " +
         usage + "\n\n";
}

// The usage strings hold only the line itself: usageReport adds the three blanks before it and the
// empty line after it.
const std::string kUpdateUsage =
    "kestrix vc group-update [--min MIN_INSTANCE_COUNT] [--max MAX_INSTANCE_COUNT] [--desired DESIRED_INSTANCE_COUNT] "
    "[-e ENV_KEY=ENV_VAL] GROUP_NAME";
const std::string kMapUsage = "kestrix vc route-map [--hostname,-n HOST_NAME] [--domain,-d DOMAIN] GROUP_NAME";
const std::string kUnmapUsage = "kestrix vc route-unmap [--hostname,-n HOST_NAME] [--domain,-d DOMAIN] GROUP_NAME";

class GroupChangeE2E : public ::testing::Test {
 protected:
  void SetUp() override { sb = e2e::startSandbox(home, /*devMode=*/true); }
  e2e::RunResult run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    // Set last, on the by-value copy, so a VC_DEV passed by a test is overwritten and the plugin
    // is in developer mode for each run made here.
    env["VC_DEV"] = "true";
    return home.run(args, env);
  }

  // Declared before sb and so destroyed after it: the sandbox goes while the home it was started
  // with still exists.
  e2e::TempHome home;
  std::unique_ptr<vcsandbox::Sandbox> sb;
};

TEST_F(GroupChangeE2E, UsageFailuresSendNothing) {
  // The group exists, so a command wrongly let through would find its target and show up in the
  // request list.
  sb->addGroup("web", 1);
  struct Case {
    std::vector<std::string> args;
    std::string usage;
  };
  // The third case gives one name too many, the fourth puts its options behind the name, and the
  // fifth gives no name at all.
  const std::vector<Case> cases = {
      {{"group-update", "web", "--min", "2"}, kUpdateUsage},  // the name stops the options
      {{"group-update", "--min", "2"}, kUpdateUsage},         // no name: "2" is not taken for one
      {{"group-update", "-e", "A=1", "web", "db"}, kUpdateUsage},
      {{"route-map", "web", "-n", "h1", "-d", "d1"}, kMapUsage},
      {{"route-unmap", "-d", "d1"}, kUnmapUsage},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0] << " " << r.out << r.err;
    // A usage failure goes to standard output without a FAILED line, unlike the validation
    // failures further down.
    EXPECT_EQ(r.out, usageReport(c.usage)) << c.args[0];
  }
  EXPECT_TRUE(sb->requests().empty());
}

TEST_F(GroupChangeE2E, OptionErrorsEndWithStatusTwo) {
  // Options the parser does not know end differently from wrong arguments: status 2 instead of 1,
  // and the report on standard error with standard output left empty. "--env" belongs here because
  // group-update takes only "-e".
  for (const auto& args : std::vector<std::vector<std::string>>{{"group-create", "--bogus", "--name", "web", "img"},
                                                                {"group-remove", "--nope", "a"},
                                                                {"route-map", "-x", "web"},
                                                                {"group-update", "--env", "A=1", "web"}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_NE(r.err.find("Usage of plugin_command:"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << args[0];
  }
  EXPECT_TRUE(sb->requests().empty());
}

TEST_F(GroupChangeE2E, CreateBodyHeadersAndOutput) {
  // Desired 5 lies above max 3 and is lowered to 3, in the body as well as in the printed summary;
  // min is not given and becomes 1. Options end at the image, so "--fast" goes into Cmd next to
  // "start".
  auto r = run({"group-create", "--name", "web", "--desired", "5", "--max", "3", "--bind", "app1", "-n", "h1", "-d",
                "d1", "-e", "A=1", "img", "start", "--fast"},
               {{"API_KEY", "key-123"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto reqs = sb->requests("POST", "/v3/containers/groups");
  ASSERT_EQ(reqs.size(), 1u);
  // Compared as text, not as parsed JSON, so key order and value types count: the instance numbers
  // and the two flags are strings, Memory and CpuShares are numbers, and absent volumes are null,
  // not an empty list.
  EXPECT_EQ(reqs[0].body,
            R"({"AntiAffinity":"false","Autorecovery":"false","Cmd":["start","--fast"],"CpuShares":1024,)"
            R"("Env":["A=1"],"Image":"img","KestrixApp":"app1","Memory":256,"Name":"web","NumberCpus":4,)"
            R"("NumberInstances":{"Desired":"3","Max":"3","Min":"1"},"Route":{"domain":"d1","host":"h1"},)"
            R"("Volumes":null,"WorkingDir":""})");
  EXPECT_EQ(reqs[0].header("X-API-Key"), "key-123");
  EXPECT_EQ(reqs[0].header("X-CF-Token"), sb->token());
  // The service hands out the id, so the expected text has to take it from the sandbox's state
  // after the run.
  const std::string id = sb->state()["groups"][0]["Id"];
  EXPECT_EQ(r.out, "OK\nGroup creation was requested.\nCreated group \"web\" (id: " + id +
                       ").\nMinimum container instances: 1\nMaximum container instances: 3\n"
                       "Desired container instances: 3\n");
  EXPECT_EQ(r.err, "");
}

// An environment file's line is split at its first '=': the rest, further
// '=' and blanks included, is the value that the service receives.
TEST_F(GroupChangeE2E, EnvFileValuesKeepTheirEqualsSigns) {
  struct Case {
    std::string line;
    std::string entry;
  };
  // In the last case the blanks before the name are dropped, but those around the second '=' stay:
  // "  LEAD=x = y" splits into LEAD and "x = y".
  const std::vector<Case> cases = {
      {"OPTS=-Da=1 -Db=2", "OPTS=-Da=1 -Db=2"},
      {"URL=http://h/?a=b", "URL=http://h/?a=b"},
      {"EMPTY=", "EMPTY="},
      {"A==b", "A==b"},
      {"  LEAD=x = y", "LEAD=x = y"},
  };
  // Counts the cases twice over: it makes each group name unique, and it is the number of POSTs
  // expected so far, as the list is not cleared between runs.
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "env" + std::to_string(++n);
    home.writeFile(name + ".env", "# " + name + "\n" + c.line + "\n");
    auto r = run({"group-create", "--name", name, "--env-file", (home.path() / (name + ".env")).string(), "img"});
    EXPECT_EQ(r.status, 0) << c.line << ": " << r.out << r.err;
    EXPECT_EQ(r.out.rfind("OK\n", 0), 0u) << c.line << ": " << r.out;
    auto posts = sb->requests("POST", "/v3/containers/groups");
    // Must hold before posts.back() is read: it proves that the last POST belongs to this case and
    // that the list is not empty.
    ASSERT_EQ(posts.size(), static_cast<std::size_t>(n)) << c.line;
    const auto body = nlohmann::json::parse(posts.back().body);
    EXPECT_EQ(body["Name"], name);
    // A list of exactly one entry also shows that the "# env1" line of the file was skipped as a
    // comment.
    EXPECT_EQ(body["Env"], nlohmann::json::array({c.entry})) << c.line;
  }
}

TEST_F(GroupChangeE2E, TraceNeverShowsTheKeyOrTheToken) {
  auto r = run({"group-create", "--name", "web", "--bind", "app1", "img"},
               {{"API_KEY", "key-secret-123"}, {"KESTRIX_TRACE", "true"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Proves that tracing was on; without it the two searches below would pass on an output with no
  // trace.
  EXPECT_NE(r.out.find("[http-req]"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("key-secret-123"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(sb->token()), std::string::npos);
  // The key is hidden in the trace only; the header sent still carries it in full.
  EXPECT_EQ(sb->requests("POST", "/v3/containers/groups").at(0).header("X-API-Key"), "key-secret-123");
}

TEST_F(GroupChangeE2E, CreateValidationEndsWithStatusOneAndNoRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Two cases have a second fault and so fix the order of the checks: "--min two" comes without a
  // name, yet the number is reported; "-v vol" comes without an image, yet the volume is reported.
  const std::vector<Case> cases = {
      {{"group-create", "--min", "two", "img"}, "max, min, desired value has to be a number"},
      {{"group-create", "-m", "64", "img"},
       "Specify a name for your group by using the '--name' option and try again."},
      {{"group-create", "--name", "web", "-v", "vol"}, "Invalid '--volume' or '-v' option syntax. Try again."},
      {{"group-create", "--name", "web", "-m", "100", "img"},
       "The configuration request was not valid. Allowed memory configurations in MB are:\n"
       "[64 128 256 512 1024 2048 4096 8192 16384]\nTry again."},
      {{"group-create", "--name", "web", "-m", "64"}, "Specify an image for your group and try again."},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.out, "FAILED\n" + c.message + "\n\n");
  }
  EXPECT_TRUE(sb->requests().empty());
}

TEST_F(GroupChangeE2E, RemoveReportsInCommandLineOrder) {
  // "b" is left out on purpose, so its removal is answered with NOT_FOUND between two that
  // succeed.
  sb->addGroup("a", 0);
  sb->addGroup("c", 0);
  // Answers come back as c, b, a.
  sb->addOverride({.method = "DELETE", .path = "/v3/containers/groups/a", .delay = std::chrono::milliseconds(400)});
  // The overrides set only a delay, and the sandbox still decides the answer: c at once, b after
  // 200 ms, a after 400 ms.
  sb->addOverride({.method = "DELETE", .path = "/v3/containers/groups/b", .delay = std::chrono::milliseconds(200)});
  auto r = run({"group-remove", "a", "b", "c"});
  EXPECT_EQ(r.status, 1);
  // One failure puts a single FAILED at the top of the whole report, and the service's body stands
  // at the place of its name.
  EXPECT_EQ(r.out,
            "FAILED\nGroup removal for 'a' was requested.\n\n"
            R"({"code":"NOT_FOUND","message":"Group 'b' was not found"})"
            "\n\nGroup removal for 'c' was requested.\n\n");
  EXPECT_EQ(r.err, "");  // not a terminal: no progress line
  auto reqs = sb->requests("DELETE", "/v3/containers/groups/*");
  ASSERT_EQ(reqs.size(), 3u);
  // The sandbox lists these requests in the order of their answers, so the slowest, a, is last
  // although it was named first.
  EXPECT_EQ(reqs.back().target, "/v3/containers/groups/a");
  EXPECT_EQ(reqs.front().target, "/v3/containers/groups/c");
}

TEST_F(GroupChangeE2E, ManyRemovalsWithFewDescriptorsAllSucceedInOrder) {
  // 128 descriptors: at most 32 removals in flight, the rest queued; sent
  // all at once, they would run the process out of descriptors.
  struct Case {
    int names;
    rlim_t openFiles;
  };
  // Both cases have more names than descriptors, 300 to 128 and 40 to 16, so one open connection
  // for each name at once could not work.
  for (const Case c : {Case{300, 128}, Case{40, 16}}) {
    std::vector<std::string> args = {"group-remove"};
    std::string expected;
    for (int i = 0; i < c.names; ++i) {
      const std::string name = "g" + std::to_string(i);
      sb->addGroup(name, 0);
      args.push_back(name);
      // When all succeed, each name gets its own OK line and no empty line follows, unlike the
      // report of a failed run.
      expected += "OK\nGroup removal for '" + name + "' was requested.\n";
    }
    // Started without run(), which has no parameter for the descriptor limit; VC_DEV therefore has
    // to be set by hand.
    auto r = e2e::runProcess(e2e::pluginPath(), args, home.env({{"VC_DEV", "true"}}), "", c.openFiles);
    EXPECT_EQ(r.status, 0) << c.names << " " << r.err;
    EXPECT_EQ(r.out, expected) << c.names;
    // An empty state also lets the next case add g0, g1 and so on again.
    EXPECT_TRUE(sb->state()["groups"].empty()) << c.names;
  }
}

TEST_F(GroupChangeE2E, GroupLifecycle) {
  std::string envFile = (home.path() / "web.env").string();
  home.writeFile("web.env", "# web\nMODE=demo\n");
  ASSERT_EQ(
      run({"group-create", "--name", "web", "-n", "www", "-d", "vc.localhost", "--env-file", envFile, "img"}).status,
      0);
  auto list = run({"groups"});
  ASSERT_EQ(list.status, 0);
  // The host "www" and the domain "vc.localhost" given at creation are joined with a dot in the
  // route column.
  EXPECT_NE(list.out.find("www.vc.localhost"), std::string::npos) << list.out;

  ASSERT_EQ(run({"group-update", "--desired", "1", "-e", "MODE=live", "web"}).status, 0);
  auto g = sb->state()["groups"][0];
  // The state holds a number here: the JSON string "1" would not compare equal to 1.
  EXPECT_EQ(g["NumberInstances"]["Desired"], 1);
  // The update replaces the whole environment: MODE=demo from the file is gone, not kept beside
  // the new entry.
  EXPECT_EQ(g["Env"], nlohmann::json::array({"MODE=live"}));

  auto bind = run({"service-bind", "web", "db"});
  EXPECT_EQ(bind.out, "OK\nService bind successfully requested.\n");
  auto unmap = run({"route-unmap", "-n", "www", "-d", "vc.localhost", "web"});
  EXPECT_EQ(unmap.out, "OK\nUnmap route request was submitted for 'web'.\n");
  EXPECT_TRUE(sb->state()["groups"][0]["Routes"].empty());

  auto rm = run({"group-remove", "--force", "web"});
  EXPECT_EQ(rm.status, 0);
  EXPECT_EQ(rm.out, "OK\nGroup removal for 'web' was requested.\n");
  EXPECT_TRUE(sb->state()["groups"].empty());
}

}  // namespace
