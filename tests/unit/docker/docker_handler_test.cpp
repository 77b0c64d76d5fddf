// The docker pass-through and cpi, run in this process with a recording
// docker tool and the fake service: the words docker gets, and how its
// ending becomes ours.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "containers-plugin/commands/docker/docker_plugin.hpp"
#include "unit/support/fake_env.hpp"

namespace {

namespace fs = std::filesystem;
using vc::DockerResult;
using vc::DockerRun;
using vc::Words;

class DockerHandlers : public ::testing::Test {
 protected:
  // Normal mode: the certificate folder of the space exists.
  void SetUp() override {
    h.env.service.developerMode = false;
    h.env.service = vc::ServiceAddress::FromUrl("https://containers-api.vc.localhost", h.env.service.developerMode);
    certDir = h.env.certDir();
    fs::create_directories(certDir);
  }
  // Docker talks to the service itself; the plugin makes no call of its own.
  void TearDown() override { EXPECT_TRUE(h.fake.calls().empty()); }
  // The URL in SetUp names no port, so the 8443 here is what docker must be given for it; the
  // scheme is left out. Order counts, as the lists are compared word by word.
  Words tlsWords() const {
    return {"--tlsverify", "--tlscacert=" + certDir + "/ca.pem", "--tlscert=" + certDir + "/cert.pem",
            "--tlskey=" + certDir + "/key.pem", "-H=containers-api.vc.localhost:8443"};
  }
  Words with(Words user) const {
    Words w = tlsWords();
    w.insert(w.end(), user.begin(), user.end());
    return w;
  }
  handlertest::FakeEnv h;
  std::string certDir;
};

TEST_F(DockerHandlers, UserWordsFollowTheHostAndTlsWords) {
  struct Case {
    Words typed;
    Words given;
  };
  // In these rows run gets -d right behind it, which starts the container detached, unless -it was
  // typed; -ti is not taken for the same thing and gets -d too. A bare run is left as it is, and
  // run only counts directly after vc, so "images run x" stays unchanged.
  const Case cases[] = {
      {{"vc", "ps", "-a"}, {"ps", "-a"}},
      {{"vc", "run", "myimage"}, {"run", "-d", "myimage"}},
      {{"vc", "run", "-it", "myimage", "sh"}, {"run", "-it", "myimage", "sh"}},
      {{"vc", "run", "-ti", "myimage"}, {"run", "-d", "-ti", "myimage"}},
      {{"vc", "run"}, {"run"}},
      {{"vc", "images", "run", "x"}, {"images", "run", "x"}},
      {{"vc"}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vc::passthrough::dockerWords(h.env, c.typed), with(c.given)) << c.typed.back();
  }
}

TEST_F(DockerHandlers, RunsAttachedToTheTerminal) {
  vc::passthrough::VcDocker(h.env, {"vc", "ps", "-a"});
  ASSERT_EQ(h.docker.runs.size(), 1u);
  const DockerRun& run = h.docker.runs[0];
  EXPECT_EQ(run.words, with({"ps", "-a"}));
  EXPECT_EQ(run.input, DockerRun::Input::Shared);
  EXPECT_EQ(run.output, DockerRun::Output::ToStdout);
  EXPECT_TRUE(run.unsetEnv.empty());
  EXPECT_EQ(h.out(), "");
}

TEST_F(DockerHandlers, DockerEndingBecomesTheCommandsEnding) {
  struct Case {
    DockerResult result;
    std::string out;
  };
  // Docker's own status is not passed on: 1, 125, a signal and a docker that cannot be started all
  // end with status 1. Of these rows only the plain exit status 1 adds the failure text.
  const Case cases[] = {
      {{true, 1, "", "exit status 1"}, "FAILED\nCommand failed\n\n"},
      {{true, 125, "", "exit status 125"}, ""},
      {{true, -1, "", "signal: Killed"}, ""},
      {{false, -1, "", "exec: \"docker\": No such file or directory"}, ""},
  };
  for (const auto& c : cases) {
    h.clearOut();
    h.docker.answers.push_back(c.result);
    auto end = h.ending([&] { vc::passthrough::VcDocker(h.env, {"vc", "ps"}); });
    EXPECT_EQ(end.status, 1) << c.result.error;
    EXPECT_EQ(end.out, c.out) << c.result.error;
  }
}

TEST_F(DockerHandlers, MissingCertificateFolderAsksForInit) {
  fs::remove_all(certDir);
  auto end = h.ending([&] { vc::passthrough::VcDocker(h.env, {"vc", "ps"}); });
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.out,
            "FAILED\nThe Vorlan Containers CLI must be initialized. Enter \"kestrix vc init\" to initialize it.\n\n\n");
  EXPECT_TRUE(h.docker.runs.empty());
}

TEST_F(DockerHandlers, EmptyCertificateFolderIsLeftToDocker) {
  // SetUp made the folder but put no ca.pem, cert.pem or key.pem in it. The folder's presence is
  // enough here, so docker is still started once.
  vc::passthrough::VcDocker(h.env, {"vc", "ps"});
  EXPECT_EQ(h.docker.runs.size(), 1u);
}

TEST_F(DockerHandlers, DeveloperModeGivesTheHostAloneAndDropsTheTlsVariables) {
  h.env.service.developerMode = true;
  h.env.service = vc::ServiceAddress::FromUrl("http://127.0.0.1:4000/dev", h.env.service.developerMode);
  vc::passthrough::VcDocker(h.env, {"vc", "run", "img"});
  ASSERT_EQ(h.docker.runs.size(), 1u);
  // The URL loses its scheme but keeps its path /dev, no TLS words are added, and run still gets
  // its -d.
  EXPECT_EQ(h.docker.runs[0].words, (Words{"-H=127.0.0.1:4000/dev", "run", "-d", "img"}));
  // Docker turns TLS on by itself when DOCKER_TLS_VERIFY is set, so both variables are kept from
  // it for a plain HTTP host.
  EXPECT_EQ(h.docker.runs[0].unsetEnv, (Words{"DOCKER_CERT_PATH", "DOCKER_TLS_VERIFY"}));
}

TEST_F(DockerHandlers, DeveloperModeRefusesTheServiceHost) {
  // Only the mode changes; the address is still the service host from SetUp, and that pair is
  // refused before docker runs.
  h.env.service.developerMode = true;
  auto end = h.ending([&] { vc::passthrough::VcDocker(h.env, {"vc", "ps"}); });
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.out, "FAILED\nunset VC_DEV and try again.\n\n");
  EXPECT_TRUE(h.docker.runs.empty());
}

TEST_F(DockerHandlers, CopyImageBuildsFromTheSource) {
  vc::passthrough::CopyImage(h.env, {"cpi", "reg/ns/my image:1", "reg/ns/copy:2"});
  ASSERT_EQ(h.docker.runs.size(), 1u);
  const Words& words = h.docker.runs[0].words;
  // Four words follow the connection words: build, --tag, the new name and the folder. The ASSERT
  // keeps tail[3] below within range.
  ASSERT_EQ(words.size(), tlsWords().size() + 4);
  const Words tail(words.begin() + static_cast<long>(tlsWords().size()), words.end());
  EXPECT_EQ(tail[0], "build");
  EXPECT_EQ(tail[1], "--tag");
  EXPECT_EQ(tail[2], "reg/ns/copy:2");
  const fs::path dir = tail[3];
  EXPECT_EQ(dir.filename().string().rfind("docker", 0), 0u) << dir;
  std::ifstream in(dir / "Dockerfile", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "FROM reg/ns/my image:1\n");
  // The build description stays for the user to look at.
  EXPECT_TRUE(fs::exists(dir / "Dockerfile"));
  fs::remove_all(dir);
}

TEST_F(DockerHandlers, CopyImageRefusesASourceThatAddsLines) {
  // The source is written into a FROM line, so a line feed in it would start a second instruction
  // in the Dockerfile.
  auto end = h.ending([&] { vc::passthrough::CopyImage(h.env, {"cpi", "a\nRUN rm -rf /", "b"}); });
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.out,
            "FAILED\nThe image name \"a\\nRUN rm -rf /\" is not valid: it must be a single line. Check the name and "
            "try again.\n\n");
  EXPECT_TRUE(h.docker.runs.empty());
}

}  // namespace
