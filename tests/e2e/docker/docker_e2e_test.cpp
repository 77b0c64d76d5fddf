// The docker pass-through, cpi and devinit run as the host runs them, with the
// stand-in docker script first on PATH; and once with the real docker client
// against the stand-in's Docker Engine calls, when one is installed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/init/fake_docker.hpp"
#include "e2e/support/harness.hpp"
#include "sandbox/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// Names the last folder of the certificate path, so it has to be the space that logIn stores when
// it is given only an address; otherwise the commands would look in another folder.
const std::string kSpace = "space-guid-1";

class PassThrough : public ::testing::Test {
 protected:
  PassThrough() : docker(home) {}
  void SetUp() override {
    home.logIn("https://api.vc.localhost");
    fs::create_directories(certDir());
  }
  fs::path certDir() const { return home.path() / ".vcx/certs/containers-api.vc.localhost" / kSpace; }
  // The order counts, because the tests compare docker's words one by one.
  Words tlsWords() const {
    const std::string d = certDir().string();
    return {"--tlsverify", "--tlscacert=" + d + "/ca.pem", "--tlscert=" + d + "/cert.pem", "--tlskey=" + d + "/key.pem",
            "-H=containers-api.vc.localhost:8443"};
  }
  // The connection options come before the user's words, since docker takes its global options
  // ahead of the command.
  Words with(const Words& user) const {
    Words w = tlsWords();
    w.insert(w.end(), user.begin(), user.end());
    return w;
  }
  // Declared before docker, whose constructor takes it: members are built in the order of their
  // declaration.
  e2e::TempHome home;
  e2e::FakeDocker docker;
};

// "run hello" gains -d and so runs detached, while a run that already has -it, like any ps, is
// passed on as typed.
TEST_F(PassThrough, WordsReachDocker) {
  struct Case {
    Words typed;
    Words given;
  };
  const Case cases[] = {
      {{"ps", "-a"}, {"ps", "-a"}},
      {{"run", "hello"}, {"run", "-d", "hello"}},
      {{"run", "-it", "hello", "sh"}, {"run", "-it", "hello", "sh"}},
  };
  for (const auto& c : cases) {
    auto r = home.run(c.typed, docker.env({{"FAKE_DOCKER_OUTPUT", "from docker\n"}}), "typed input");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "from docker\n");
    ASSERT_FALSE(docker.calls().empty());
    // The calls of earlier cases stay in the list, so the newest one is at its back.
    const auto call = docker.calls().back();
    EXPECT_EQ(call.words, with(c.given));
    // Docker reads what the user types.
    EXPECT_EQ(call.input, "typed input");
  }
}

// Docker's own output comes first in both runs. Status 1 adds the FAILED block after it, while 125
// adds nothing, and the plugin ends with 1 either way instead of handing on 125.
TEST_F(PassThrough, DockerFailures) {
  auto one = home.run({"ps"}, docker.env({{"FAKE_DOCKER_STATUS", "1"}, {"FAKE_DOCKER_OUTPUT", "bad tls\n"}}));
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(one.out, "bad tls\nFAILED\nCommand failed\n\n");

  auto other = home.run({"ps"}, docker.env({{"FAKE_DOCKER_STATUS", "125"}, {"FAKE_DOCKER_OUTPUT", "no such\n"}}));
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.out, "no such\n");

  // No docker at all: nothing of ours is printed.
  auto missing = home.run({"ps"}, {{"PATH", (home.path() / "empty").string()}});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
}

TEST_F(PassThrough, MissingCertificateFolderAsksForInit) {
  fs::remove_all(certDir());
  auto r = home.run({"ps"}, docker.env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "FAILED\nThe Vorlan Containers CLI must be initialized. Enter \"kestrix vc init\" to initialize "
            "it.\n\n\n");
  EXPECT_TRUE(docker.calls().empty());
}

TEST_F(PassThrough, DeveloperMode) {
  auto refused = home.run({"ps"}, docker.env({{"VC_DEV", "true"}}));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "FAILED\nunset VC_DEV and try again.\n\n");
  EXPECT_TRUE(docker.calls().empty());

  // Replaces the login of SetUp, with which developer mode has just been refused, by one at a
  // plain HTTP address.
  home.logIn("http://127.0.0.1:9");
  auto r = home.run({"ps"}, docker.env({{"VC_DEV", "true"},
                                        {"DOCKER_CERT_PATH", "/elsewhere"},
                                        {"DOCKER_TLS_VERIFY", "1"},
                                        {"DOCKER_CONFIG", "/kept"}}));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Exactly one call also confirms that the refused run did not reach docker.
  ASSERT_EQ(docker.calls().size(), 1u);
  const auto call = docker.calls()[0];
  EXPECT_EQ(call.words, (Words{"-H=127.0.0.1:9", "ps"}));
  // The map has to match as a whole, so the two TLS variables must be gone while DOCKER_CONFIG
  // gets through.
  EXPECT_EQ(call.env, (std::map<std::string, std::string>{{"DOCKER_CONFIG", "/kept"}}));
}

// cpi becomes a docker build of a one-line Dockerfile, "FROM a", tagged with the new name. The
// four words after the TLS options are build, --tag, b and the folder that holds the Dockerfile.
TEST_F(PassThrough, CopyImage) {
  auto r = home.run({"cpi", "a", "b"}, docker.env());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_EQ(docker.calls().size(), 1u);
  Words words = docker.calls()[0].words;
  ASSERT_EQ(words.size(), tlsWords().size() + 4);
  // The folder's name differs from run to run, so it is taken off before the other words are
  // compared.
  const fs::path dir = words.back();
  words.pop_back();
  EXPECT_EQ(words, with({"build", "--tag", "b"}));
  EXPECT_EQ(home.readFile(dir / "Dockerfile"), "FROM a\n");
  fs::remove_all(dir);
}

// A temporary folder that cannot take the build description: the reason is
// mkdtemp's own and the folder is named; docker never runs.
TEST_F(PassThrough, CopyImageNamesATemporaryFolderItCannotUse) {
  // A regular file used as a folder gives the second reason, "Not a directory"; a path that does
  // not exist gives the first.
  home.writeFile("plain-file", "x");
  struct Case {
    fs::path folder;
    const char* reason;
  } cases[] = {
      {home.path() / "missing", "No such file or directory"},
      {home.path() / "plain-file", "Not a directory"},
  };
  for (const auto& c : cases) {
    auto env = docker.env();
    env["TMPDIR"] = c.folder.string();
    auto r = home.run({"cpi", "a", "b"}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "FAILED\nmkdtemp " + (c.folder / "docker-XXXXXX").string() + ": " + c.reason + "\n\n");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(docker.calls().empty());
}

class DevInit : public ::testing::Test {
 protected:
  DevInit() : sb(options()), docker(home) {}
  // Static, because the constructor calls it to build sb, the first member, before the rest of the
  // object exists.
  static vcsandbox::SandboxOptions options() {
    vcsandbox::SandboxOptions o;
    o.tlsPort = -1;
    // Port 0 lets the system choose a free one, so the real number is known only once the sandbox
    // has started; host() asks for it then.
    o.httpPort = 0;
    return o;
  }
  void SetUp() override {
    sb.start();
    sb.layOutHome(home.path(), true);
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(sb.httpPort()); }
  vcsandbox::Sandbox sb;
  e2e::TempHome home;
  e2e::FakeDocker docker;
};

TEST_F(DevInit, HostOptionFollowsTheCommandWord) {
  auto none = home.run({"devinit"}, docker.env());
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "FAILED\nDevelopment mode must have --host set.\n\n\n");

  auto r = home.run({"devinit", "--host", host()}, docker.env());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The count covers both runs, so the one without --host must have sent no such request.
  EXPECT_EQ(sb.requests("GET", "/v3/registry/namespaces").size(), 1u);
  auto config = nlohmann::json::parse(home.readFile(".docker/config.json"));
  EXPECT_EQ(config["HttpHeaders"]["X-Auth-Token"], sb.token());
  auto runs = docker.calls();
  ASSERT_EQ(runs.size(), 2u);
  // The second docker call gets the token and the organisation on its standard input, joined by a
  // bar: token T and organisation O arrive as T|O.
  EXPECT_EQ(runs[1].input, sb.token() + "|" + sb.options().orgGuid);
  auto settings = nlohmann::json::parse(home.readFile(".kestrix/plugins/Vorlan-Containers/config.json"));
  // With value() a missing key gives "" and a failed comparison instead of an exception.
  EXPECT_EQ(settings.value("reg_host", ""), "registry-dev.vc.localhost");
}

// The real docker client talks to the stand-in in developer mode: over
// plain HTTP on loopback, with the token headers of devinit's configuration.
TEST_F(DevInit, RealDockerClientRunsPsAndVersion) {
  const char* candidates[] = {"/usr/local/bin/docker", "/usr/bin/docker"};
  std::string real;
  // The loop does not stop at a hit, so /usr/bin/docker is taken when both exist.
  for (const char* c : candidates)
    if (::access(c, X_OK) == 0) real = c;
  if (real.empty()) GTEST_SKIP() << "no docker client installed";

  sb.addContainer("hello", "Running");
  home.logIn("http://" + host(), sb.token(), sb.options().spaceGuid, sb.options().orgGuid);
  // Writes the token headers directly instead of running devinit, so this test does not depend on
  // that command.
  home.writeFile(
      ".docker/config.json",
      nlohmann::json{{"HttpHeaders", {{"X-Auth-Token", sb.token()}, {"X-Auth-Project-Id", sb.options().spaceGuid}}}}
          .dump());
  const std::map<std::string, std::string> env = {{"VC_DEV", "true"},
                                                  {"PATH", fs::path(real).parent_path().string() + ":/usr/bin:/bin"},
                                                  {"DOCKER_CLI_HINTS", "false"}};
  auto ps = home.run({"ps"}, env);
  EXPECT_EQ(ps.status, 0) << ps.out << ps.err;
  // rfind with position 0 can match only at the start, so the table header must be the first thing
  // printed.
  EXPECT_EQ(ps.out.rfind("CONTAINER ID", 0), 0u) << ps.out;
  EXPECT_NE(ps.out.find("hello"), std::string::npos) << ps.out;

  auto version = home.run({"version"}, env);
  EXPECT_EQ(version.status, 0) << version.out << version.err;
  EXPECT_NE(version.out.find("20.10.0-vc-sandbox"), std::string::npos) << version.out;

  // The client puts its API version into the path, so the pattern leaves the part after /v1 open.
  auto listed = sb.requests("GET", "/v1.*/containers/json");
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed[0].header("X-Auth-Token"), sb.token());
}

}  // namespace
