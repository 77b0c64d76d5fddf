// init and devinit run in this process against the fake service in
// developer mode, with a recording docker tool: certificates, the wrapper
// script, the registry login, the docker configuration file.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "containers-plugin/commands/init/init_plugin.hpp"
#include "unit/support/fake_env.hpp"
#include "unit/support/key_pair.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vc::DockerResult;
using vc::DockerRun;
using vc::Words;

// A missing file reads as "", the same as an empty one. Comparing two files is therefore no proof
// that they exist; the tests check that separately where it matters.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the code under test opens it. Earlier content is replaced.
  std::ofstream(p, std::ios::binary) << text;
}

// Only the permission bits are kept: a regular file's 0100600 comes back as 0600. A path that
// cannot be examined gives 0, which matches none of the modes expected here.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A working set, with bytes that must reach the files unchanged: CR LF line
// ends and text with quotes before a PEM block.
json certRecord() {
  const auto ca = testpki::makeKeyPair("vc test CA");
  const auto serverPair = testpki::makeKeyPair("containers-api.vc.test");
  const auto user = testpki::makeKeyPair("client");
  std::string server;
  // Only the server certificate gets CR LF line ends, so a rewrite of line ends on the way to disk
  // shows up in server.pem while the other files keep plain LF.
  for (char c : serverPair.first) server += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // In each pair, first is the certificate and second the key. The member "extra" is one that
  // getCerts has to tolerate, since the service may send more than is used.
  return {{"ca_cert", ca.first},
          {"server_cert", server},
          {"user_cert", user.first},
          {"user_key", "Key \"quoted\"\n" + user.second},
          {"reg_host", "registry.vc.localhost"},
          {"extra", 1}};
}

// The service's host and port in these tests; the fake answers any.
constexpr const char* kInitHostPort = "containers-api.vc.test:4000";

// Sets up a complete, successful run: a stored login, a service address in developer mode and an
// answer for each call. A test then changes only the part it is about, by replacing an answer, a
// file or the docker results.
class InitHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stored login. Its RefreshToken is what init must send as X-Auth-RefreshToken when it
    // asks for new certificates.
    writeFile(h.home / ".cf/config.json", json{{"RefreshToken", "refresh-1"}}.dump());
    h.env.service = vc::ServiceAddress::FromUrl(std::string("http://") + kInitHostPort, true);
    h.env.apiEndpoint = h.env.service.url();
    record = certRecord();
    // The two certificate calls succeed with different statuses, 201 for PUT and 200 for GET.
    // CertificateCallOutcomes swaps them and expects both to fail.
    h.fake.answer("PUT", "/v3/tlskey/refresh", 201, record.dump());
    h.fake.answer("GET", "/v3/tlskey", 200, record.dump());
    h.fake.answer("GET", "/v3/registry/namespaces", 200, R"({"namespace":"demo"})");
  }
  fs::path root() const { return h.home / ".vcx/certs"; }
  // The folder name is the host with its port, when the address has one, followed by the space, so
  // certificates for different services or spaces do not overwrite each other. The root folder
  // holds a copy of the latest set.
  fs::path spaceDir() const { return root() / kInitHostPort / h.env.space; }
  handlertest::FakeEnv h;
  json record;
};

TEST_F(InitHandlers, CertificatesGoToTheRootAndTheSpaceFolder) {
  // An address without a port, so the folder below is the bare host name, unlike spaceDir(), which
  // ends its host part in ":4000".
  h.env.service = vc::ServiceAddress::FromUrl("https://containers-api.vc.localhost", h.env.service.developerMode);
  auto paths = vc::setup::getCerts(h.env, record.dump());
  const fs::path dir = root() / "containers-api.vc.localhost" / h.env.space;
  EXPECT_EQ(h.out(), "Client certificates are being stored in " + root().string() + "/...\n\n" +
                         "Client certificates are being stored in " + dir.string() + "...\n\n");
  EXPECT_EQ(paths.caPath, dir.string() + "/ca.pem");
  EXPECT_EQ(paths.certPath, dir.string() + "/cert.pem");
  EXPECT_EQ(paths.keyPath, dir.string() + "/key.pem");
  EXPECT_EQ(paths.regHost, "registry.vc.localhost");
  // Both folders must hold the same four files, byte for byte as the record gave them.
  for (const fs::path& d : {root(), dir}) {
    EXPECT_EQ(readFile(d / "ca.pem"), record["ca_cert"]);
    EXPECT_EQ(readFile(d / "server.pem"), record["server_cert"]);
    EXPECT_EQ(readFile(d / "cert.pem"), record["user_cert"]);
    EXPECT_EQ(readFile(d / "key.pem"), record["user_key"]);
    EXPECT_EQ(modeOf(d / "key.pem"), 0600u);
    // Only the bits for group and others are compared: 0644 & 077 is 044, readable and not
    // writable. The key in the line above allows them nothing.
    EXPECT_EQ(modeOf(d / "ca.pem") & 077u, 044u);
  }
}

// The whole record is checked before the first write. Were files written member by member, a bad
// reg_host would leave a certificate without the rest, and root() would exist.
TEST_F(InitHandlers, IncompleteRecordWritesNothing) {
  auto without = [this](const char* key) {
    json r = record;
    r.erase(key);
    return r.dump();
  };
  auto with = [this](const char* key, json value) {
    json r = record;
    r[key] = value;
    return r.dump();
  };
  // Covers empty, absent, wrongly typed and null members, plus a body that is an array. The
  // registry host ends up as an argument of docker login, where "-oops" would be read as an
  // option; a host with a blank is refused too.
  const std::string bodies[] = {
      with("user_key", ""),       without("ca_cert"),      with("server_cert", 5),
      with("user_cert", nullptr), without("reg_host"),     with("reg_host", json::array()),
      with("reg_host", "-oops"),  with("reg_host", "a b"), "[]",
  };
  for (const auto& body : bodies) {
    h.clearOut();
    auto end = h.ending([&] { vc::setup::getCerts(h.env, body); });
    EXPECT_EQ(end.status, 1) << body;
    EXPECT_EQ(end.out, "FAILED\nThe attempt to get certificates failed. Try again later.\n\n") << body;
    // Checked in each round, as a folder left by one body would otherwise hide what the next one
    // does.
    EXPECT_FALSE(fs::exists(root())) << body;
  }
}

// A body that does not parse takes another path than an incomplete record: the decoder's own
// message is shown instead of the general advice to try later.
TEST_F(InitHandlers, BodyThatIsNotJsonShowsTheDecoderError) {
  auto end = h.ending([&] { vc::setup::getCerts(h.env, "<html>"); });
  EXPECT_EQ(end.status, 1);
  EXPECT_NE(end.out.find("FAILED\n[json.exception.parse_error"), std::string::npos) << end.out;
  EXPECT_FALSE(fs::exists(root()));
}

// Empty and absent are different things for this member: "" passes and is handed back, while a
// record without reg_host is refused.
TEST_F(InitHandlers, EmptyRegistryHostIsAccepted) {
  json r = record;
  r["reg_host"] = "";
  EXPECT_EQ(vc::setup::getCerts(h.env, r.dump()).regHost, "");
}

// Follows one successful init from end to end: service calls, stored files, wrapper script, docker
// runs, printed hints. The second argument, true, asks for new certificates by PUT; false would
// retrieve the existing ones by GET.
TEST_F(InitHandlers, InitFetchesStoresLogsInAndStartsDocker) {
  vc::setup::ShellInit(h.env, true, {"init"});

  // The certificates first, then the namespace for the repository hint.
  const auto& all = h.fake.calls();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].method, "PUT");
  EXPECT_EQ(all[0].url, std::string("http://") + kInitHostPort + "/v3/tlskey/refresh");
  EXPECT_EQ(all[1].method, "GET");
  EXPECT_EQ(all[1].target, "/v3/registry/namespaces");
  auto reqs = h.fake.calls("PUT", "/v3/tlskey/refresh");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("X-Auth-RefreshToken"), "refresh-1");
  EXPECT_EQ(reqs[0].header("X-Auth-Token"), h.token);
  // This call is the one that obtains the client certificate, so it goes out without one and
  // relies on the two tokens. The body is the JSON text null, sent with no Content-Type.
  EXPECT_FALSE(reqs[0].certificate());
  EXPECT_EQ(reqs[0].body, "null");
  EXPECT_FALSE(reqs[0].hasHeader("Content-Type"));
  // What the command added stays in its own copy.
  EXPECT_EQ(h.env.header.count("X-Auth-RefreshToken"), 0u);

  const fs::path dir = spaceDir();
  const std::string hostPort = kInitHostPort;
  // Needed before the comparison below, because two missing files would both read as "" and
  // compare equal.
  EXPECT_FALSE(readFile(dir / "key.pem").empty());
  EXPECT_EQ(readFile(dir / "cert.pem"), readFile(root() / "cert.pem"));

  const fs::path script = h.home / ".vcx/vorlan-containers";
  // exec replaces the shell, so docker's exit status and signals are the caller's own, and "$@"
  // passes each argument on unsplit.
  EXPECT_EQ(readFile(script), "#!/bin/sh\nexec docker --tlsverify --tlscacert=" + dir.string() +
                                  "/ca.pem --tlscert=" + dir.string() + "/cert.pem --tlskey=" + dir.string() +
                                  "/key.pem -H=" + hostPort + " \"$@\"\n");
  EXPECT_EQ(modeOf(script), 0755u);

  // The order matters: info finds out whether the daemon answers, login needs that daemon, and the
  // last run is the first start with the new certificates.
  ASSERT_EQ(h.docker.runs.size(), 3u);
  EXPECT_EQ(h.docker.runs[0].words, Words{"info"});
  const DockerRun& login = h.docker.runs[1];
  EXPECT_EQ(login.words, (Words{"login", "-u", "bearer", "--password-stdin", "registry.vc.localhost"}));
  EXPECT_EQ(login.input, DockerRun::Input::Text);
  // The password is the token and the organisation joined by "|". It travels on standard input,
  // since command-line arguments can be seen in the system's process list.
  EXPECT_EQ(login.inputText, h.env.token + "|" + h.env.orgGuid);
  EXPECT_EQ(h.docker.runs[2].words,
            (Words{"--tlsverify", "--tlscacert", dir.string() + "/ca.pem", "--tlscert", dir.string() + "/cert.pem",
                   "--tlskey", dir.string() + "/key.pem", "-H", hostPort}));

  const std::string out = h.out();
  EXPECT_NE(out.find("Your private Kestrix repository is URL: registry.vc.localhost/demo\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\texport DOCKER_HOST=tcp://" + hostPort + "\n \texport DOCKER_CERT_PATH="), std::string::npos)
      << out;
  // Holds for all the runs, not just the login: the token must not turn up in any argument.
  for (const auto& run : h.docker.runs) {
    for (const auto& w : run.words) EXPECT_EQ(w.find(h.env.token), std::string::npos) << w;
  }
}

// The host gains "ng" after its first label, and the port stays: stage1.localhost:4000 becomes
// stage1.ng.localhost:4000. Folder, docker host and service calls must agree on the new name, or
// the certificates would be stored under one host and used for another.
TEST_F(InitHandlers, StagingHostsGainTheirNgPart) {
  h.env.service = vc::ServiceAddress::FromUrl("http://stage1.localhost:4000", h.env.service.developerMode);
  vc::setup::ShellInit(h.env, true, {"init"});
  const std::string folder = "stage1.ng.localhost:4000";
  EXPECT_TRUE(fs::exists(root() / folder / h.env.space / "key.pem"));
  EXPECT_EQ(h.docker.runs.back().words.back(), folder);
  // The calls go to the rewritten host too.
  ASSERT_FALSE(h.fake.calls().empty());
  // rfind with position 0 can only match at the start, so this reads as "begins with".
  for (const auto& q : h.fake.calls()) EXPECT_EQ(q.url.rfind("http://" + folder + "/v3/", 0), 0u) << q.url;
}

TEST_F(InitHandlers, CertificateCallOutcomes) {
  struct Case {
    std::string method;
    int status;
    std::string body;
    // Chooses the call: true is PUT on the refresh path, false is GET on the plain one. It has to
    // go with method, or the fake would have no answer for the request.
    bool fetch;
    std::string out;
  };
  const std::string retrieve =
      "The attempt to retrieve client certificates failed.\nUse \"kestrix login\" to log in again, or try again "
      "later.\n\n";
  // A 401 is split by its body: the known code asks for a namespace, anything else is taken as an
  // expired login. Other statuses give the general text plus the body. The last two rows carry a
  // perfect record under the other call's success status and must still fail.
  const Case cases[] = {
      {"PUT", 401, R"({"code":"AUTH_WITH_NO_NAMESPACE"})", true,
       "FAILED\nThe namespace must be set. Run \"kestrix vc namespace-set NAMESPACE\" to set the namespace.\n\n\n"},
      {"PUT", 401, "token expired", true,
       "token expired\nFAILED\nYour login state might have expired. Use 'kestrix login' to login again.\n\n\n"},
      {"PUT", 500, "broken", true, "FAILED\n" + retrieve + "broken\n\n\n"},
      {"PUT", 200, record.dump(), true, "FAILED\n" + retrieve + record.dump() + "\n\n\n"},
      {"GET", 201, record.dump(), false, "FAILED\n" + retrieve + record.dump() + "\n\n\n"},
  };
  for (const auto& c : cases) {
    const std::string path = c.fetch ? "/v3/tlskey/refresh" : "/v3/tlskey";
    // A new fake in each round leaves out the answers from SetUp and starts the call count at
    // zero. env.remote points to this local object, so it has to be set again every time round.
    handlertest::FakeService fake;
    fake.answer(c.method, path, c.status, c.body);
    h.env.remote = &fake;
    h.clearOut();
    auto end = h.ending([&] { vc::setup::ShellInit(h.env, c.fetch, {"init"}); });
    EXPECT_EQ(end.status, 1) << c.body;
    const std::string call = c.fetch ? "Generating" : "Retrieving";
    EXPECT_EQ(end.out,
              "Deleting old configuration file...\n" + call + " client certificates for Vorlan Containers...\n" + c.out)
        << c.body;
    EXPECT_FALSE(fs::exists(root())) << c.body;
    // One call only: a failed certificate request is not repeated, and the namespace is not asked
    // for.
    ASSERT_EQ(fake.calls().size(), 1u) << c.body;
    EXPECT_EQ(fake.calls()[0].method, c.method) << c.body;
    EXPECT_EQ(fake.calls()[0].target, path) << c.body;
  }
}

TEST_F(InitHandlers, OldSettingsFileIsRemoved) {
  writeFile(h.home / ".vcx/vc-cfg.ini", "old");
  handlertest::FakeService fake;
  // The 500 ends the command right after the step of interest. The "OK" line appears because there
  // was a file to remove; CertificateCallOutcomes, with no such file, expects the output without
  // it.
  fake.answer("PUT", "/v3/tlskey/refresh", 500, "stop here");
  h.env.remote = &fake;
  auto end = h.ending([&] { vc::setup::ShellInit(h.env, true, {"init"}); });
  EXPECT_EQ(end.out.rfind("Deleting old configuration file...\nOK\n", 0), 0u) << end.out;
  EXPECT_FALSE(fs::exists(h.home / ".vcx/vc-cfg.ini"));
}

// init only reads docker's configuration. Headers already present earn a warning and the command
// goes on; a file that is empty or not an object stops the docker part after the info run, without
// ending the process. In each case the file must stay as it was.
TEST_F(InitHandlers, DockerConfigurationChecks) {
  struct Case {
    std::string config;
    bool goesOn;
    std::string warning;
  };
  const Case cases[] = {
      {R"({"HttpHeaders":{}})", true,
       "You have HttpHeader setting in Docker config file, this may fail our authentication if you are using an "
       "expired token\n"},
      {"", false,
       "The Docker configuration file " + (h.home / ".docker/config.json").string() + " is not a valid JSON object"},
      {"[1]", false, "(the top level is not an object)"},
  };
  for (const auto& c : cases) {
    h.clearOut();
    // The recorded runs add up over the rounds unless cleared, and the counts below are per round.
    h.docker.runs.clear();
    writeFile(h.home / ".docker/config.json", c.config);
    vc::setup::ShellInit(h.env, true, {"init"});
    EXPECT_NE(h.out().find(c.warning), std::string::npos) << h.out();
    // Login, hints and the first start only when the file could be read.
    EXPECT_EQ(h.docker.runs.size(), c.goesOn ? 3u : 1u) << c.config;
    EXPECT_EQ(h.out().find("Example Usage") != std::string::npos, c.goesOn) << c.config;
    EXPECT_EQ(readFile(h.home / ".docker/config.json"), c.config);
  }
}

TEST_F(InitHandlers, UnreachableDockerSkipsTheLoginButNotTheHints) {
  // Queued results are used in the order of the runs, so this one answers info; the first start
  // that follows has none queued and succeeds.
  h.docker.answers.push_back({true, 1, "", "exit status 1"});
  vc::setup::ShellInit(h.env, true, {"init"});
  ASSERT_EQ(h.docker.runs.size(), 2u);
  // The second run is already the first start, so no login was tried. The certificates are stored
  // by then, which is why the hints are still worth showing.
  EXPECT_EQ(h.docker.runs[1].words[0], "--tlsverify");
  EXPECT_NE(h.out().find("the local Docker daemon is not reachable"), std::string::npos);
  EXPECT_NE(h.out().find("Example Usage"), std::string::npos);
}

TEST_F(InitHandlers, RefusedLoginKeepsTheOutputButNotThePassword) {
  h.docker.answers.push_back({true, 0, "", ""});
  // Docker's output repeats the password here on purpose. The whole "token|organisation" text must
  // turn into eight stars, so "****" followed by "denied for " and the password prints as
  // "****denied for ********".
  h.docker.answers.push_back({true, 1, "denied for " + h.env.token + "|" + h.env.orgGuid, "exit status 1"});
  auto end = h.ending([&] { vc::setup::ShellInit(h.env, true, {"init"}); });
  EXPECT_EQ(end.status, 1);
  EXPECT_NE(end.out.find("FAILED\nThe attempt to authenticate with the Vorlan Containers registry at host name "
                         "registry.vc.localhost failed.\n**** exit status 1\n****denied for ********\n\nThe Docker "
                         "local daemon might not be running."),
            std::string::npos)
      << end.out;
  EXPECT_EQ(end.out.find(h.env.token), std::string::npos);
}

TEST_F(InitHandlers, FailedFirstStartFailsTheCommand) {
  // One result each for info, login and the first start. Only the last fails, and that is enough
  // for status 1 although everything before it worked.
  h.docker.answers = {{true, 0, "", ""}, {true, 0, "", ""}, {false, -1, "", "exec: \"docker\": not found"}};
  auto end = h.ending([&] { vc::setup::ShellInit(h.env, true, {"init"}); });
  EXPECT_EQ(end.status, 1);
  EXPECT_NE(end.out.find("\nFAILED\nexec: \"docker\": not found\n\n"), std::string::npos) << end.out;
}

// Inherits the answers and the stored login from InitHandlers and adds the command's words and the
// docker configuration file, which devinit writes and init leaves alone.
class DevInitHandlers : public InitHandlers {
 protected:
  Words words() const { return {"devinit", "--host", kInitHostPort}; }
  fs::path config() const { return h.home / ".docker/config.json"; }
};

// The check comes before any work: not even the line about the old configuration file is printed.
TEST_F(DevInitHandlers, HostIsRequired) {
  auto end = h.ending([&] { vc::setup::DevInit(h.env, {"devinit"}); });
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.out, "FAILED\nDevelopment mode must have --host set.\n\n\n");
}

// The output is compared as a whole, so a changed, added or reordered line fails here. With no
// file to start from, devinit creates one that holds the two headers and nothing else.
TEST_F(DevInitHandlers, NoConfigurationFileGetsOneWithTheHeaders) {
  vc::setup::DevInit(h.env, words());
  EXPECT_EQ(h.out(),
            "Deleting old configuration file...\nChecking local Docker configuration...\nOK\n\nAuthenticating with "
            "registry at host name registry-dev.vc.localhost\nOK\nYour container was authenticated with the Vorlan "
            "Containers registry.\nYour private Kestrix repository is URL: registry-dev.vc.localhost/demo\n"
            "Successfully logged into the dev mode on containers-api.vc.test:4000"
            "\nAdding Headers to docker configuration file...\nDo the following to use developer mode\nexport "
            "VC_DEV=true\n\nOK\n");
  EXPECT_EQ(json::parse(readFile(config())),
            (json{{"HttpHeaders", {{"X-Auth-Project-Id", h.env.space}, {"X-Auth-Token", h.env.token}}}}));
  // The file now carries a token, so nobody but its owner may read it.
  EXPECT_EQ(modeOf(config()), 0600u);
  auto reqs = h.fake.calls("GET", "/v3/registry/namespaces");
  ASSERT_EQ(reqs.size(), 1u);
  // The namespace request is the only call: devinit fetches no certificates, and the docker runs
  // end with the login, without a first start.
  EXPECT_EQ(h.fake.calls().size(), 1u);
  EXPECT_EQ(reqs[0].header("X-Auth-Token"), h.token);
  EXPECT_EQ(reqs[0].header("X-Auth-Project-Id"), handlertest::FakeEnv::kSpaceGuid);
  ASSERT_EQ(h.docker.runs.size(), 2u);
  EXPECT_EQ(h.docker.runs[1].words, (Words{"login", "-u", "bearer", "--password-stdin", "registry-dev.vc.localhost"}));
}

TEST_F(DevInitHandlers, ExistingMembersStayAndTheFileStaysPrivate) {
  writeFile(config(), R"({"auths":{"r":{}},"HttpHeaders":{"User-Agent":"x","X-Auth-Token":"old"},"z":1})");
  // Starts the file readable by everyone, so the 0600 expected below shows that an existing file
  // is tightened too, not only a new one.
  fs::permissions(config(), fs::perms(0644));
  vc::setup::DevInit(h.env, words());
  const std::string text = readFile(config());
  EXPECT_EQ(json::parse(text), json::parse(R"({"auths":{"r":{}},"HttpHeaders":{"User-Agent":"x","X-Auth-Token":")" +
                                           h.env.token + R"(","X-Auth-Project-Id":")" + h.env.space + R"("},"z":1})"));
  // Member order is kept, two blanks per level.
  EXPECT_EQ(text.rfind("{\n  \"auths\"", 0), 0u) << text;
  EXPECT_EQ(modeOf(config()), 0600u);
}

TEST_F(DevInitHandlers, UnreadableConfigurationIsNeverOverwritten) {
  // Two ways to be unusable: text that does not parse, and valid JSON whose HttpHeaders is not an
  // object. Both must leave the user's file byte for byte as it was and hold back the closing
  // instructions.
  for (const std::string bad : {"{not json", R"({"HttpHeaders":"x"})"}) {
    h.clearOut();
    writeFile(config(), bad);
    vc::setup::DevInit(h.env, words());
    EXPECT_EQ(readFile(config()), bad);
    EXPECT_NE(h.out().find("The Docker configuration file " + config().string() + " is not a valid JSON object"),
              std::string::npos)
        << h.out();
    EXPECT_EQ(h.out().find("Do the following"), std::string::npos);
  }
}

// Stricter than init, which carries on to its hints: after the failed info run there is no login,
// and no configuration file is created.
TEST_F(DevInitHandlers, UnreachableDockerLeavesTheConfigurationAlone) {
  h.docker.answers.push_back({false, -1, "", "exec: \"docker\": not found"});
  vc::setup::DevInit(h.env, words());
  EXPECT_NE(h.out().find("the local Docker daemon is not reachable"), std::string::npos);
  EXPECT_EQ(h.docker.runs.size(), 1u);
  EXPECT_FALSE(fs::exists(config()));
}

// devinit's change to the docker client's configuration, alone: the two
// headers join what is there, each member keeps its place, and a headers
// member of another kind is left as it is.
TEST(DockerConfigHeaders, JoinWhatIsThereInPlace) {
  struct Case {
    const char* before;
    bool changed;
    const char* after;
  } cases[] = {
      {R"({})", true, R"({"HttpHeaders":{"X-Auth-Project-Id":"s","X-Auth-Token":"t"}})"},
      {R"({"auths":{},"HttpHeaders":null,"z":1})", true,
       R"({"auths":{},"HttpHeaders":{"X-Auth-Project-Id":"s","X-Auth-Token":"t"},"z":1})"},
      {R"({"z":1,"HttpHeaders":{"X-Auth-Token":"old","User-Agent":"x"}})", true,
       R"({"z":1,"HttpHeaders":{"X-Auth-Token":"t","User-Agent":"x","X-Auth-Project-Id":"s"}})"},
      {R"({"HttpHeaders":"x"})", false, R"({"HttpHeaders":"x"})"},
      {R"({"HttpHeaders":["X-Auth-Token"],"z":1})", false, R"({"HttpHeaders":["X-Auth-Token"],"z":1})"},
  };
  for (const auto& c : cases) {
    // ordered_json keeps members in the order they were read, where the plain json type sorts them
    // by name; with that, the comparison of whole texts could not show that members stay in place.
    auto config = nlohmann::ordered_json::parse(c.before);
    // The return value says whether the configuration was changed. A null HttpHeaders counts as
    // absent but keeps its position; a header already there gets its new value in place, and a new
    // one goes to the end.
    EXPECT_EQ(vc::setup::addTokenHeaders(config, "s", "t"), c.changed) << c.before;
    EXPECT_EQ(config.dump(), c.after) << c.before;
  }
}

TEST(ShellWord, QuotesOnlyWhatTheShellWouldChange) {
  EXPECT_EQ(vc::setup::shellWord("/home/u/.vcx/certs/h/s"), "/home/u/.vcx/certs/h/s");
  EXPECT_EQ(vc::setup::shellWord("/home/my dir"), "'/home/my dir'");
  // Nothing can be escaped inside single quotes, so a quote in the word closes them, adds \' and
  // opens them again: a'b becomes 'a'\''b'. The $(x) is then plain text to the shell.
  EXPECT_EQ(vc::setup::shellWord("a'b$(x)"), "'a'\\''b$(x)'");
  // Without the quotes an empty word would vanish from the command line, and the words after it
  // would move up one place.
  EXPECT_EQ(vc::setup::shellWord(""), "''");
}

}  // namespace
