// init end to end over mutual TLS on port 8443: from an empty HOME to a
// working `groups`, the failure paths of the certificate call, and --host.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "e2e/init/fake_docker.hpp"
#include "e2e/support/harness.hpp"
#include "sandbox/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives the permission bits of p, set-id and sticky bits included; the mask 07777 drops the file
// type, so a regular file's 0100600 becomes 0600. A path that cannot be examined gives 0, which
// equals none of the modes expected below, so a missing file fails its check. Links are followed
// to their target.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class InitMtls : public ::testing::Test {
 protected:
  InitMtls() : docker(home) {}
  void SetUp() override {
    sb.start();
    // The false is devMode. No certificate folder is laid out here, so whatever stands under
    // certRoot() later was put there by init or by the test itself.
    sb.layOutHome(home.path(), false);
  }
  // No certificate folder yet: the service is trusted through SSL_CERT_FILE.
  e2e::RunResult init(const std::vector<std::string>& words = {"init"}) {
    auto env = docker.env();
    env["SSL_CERT_FILE"] = sb.caFile().string();
    return home.run(words, env);
  }
  std::string space() const { return sb.options().spaceGuid; }
  fs::path certRoot() const { return home.path() / ".vcx/certs"; }
  // Certificates are kept per service host and space: certRoot, then the host, then the space
  // GUID. init also leaves copies directly in certRoot.
  fs::path certDir() const { return certRoot() / sb.apiHost() / space(); }

  // Default options have to keep port 8443, because the expected output, script and docker words
  // below spell it out.
  vcsandbox::Sandbox sb;  // HTTPS on 8443
  // Members are built in order of declaration and docker's constructor takes home, so home has to
  // stand before docker.
  e2e::TempHome home;
  e2e::FakeDocker docker;
};

TEST_F(InitMtls, FromNothingToAWorkingGroupsCommand) {
  auto r = init();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string dir = certDir().string();
  // The output is compared as a whole, so a changed blank, tab or empty line fails. Certificates
  // are announced twice, first with the root folder and then with the folder of this host and
  // space.
  const std::string expected =
      "Deleting old configuration file...\n"
      "Generating client certificates for Vorlan Containers...\n"
      "Client certificates are being stored in " +
      certRoot().string() +
      "/...\n\n"
      "Client certificates are being stored in " +
      dir +
      "...\n\n"
      "OK\n"
      "Client certificates were retrieved.\n\n"
      "Checking local Docker configuration...\n"
      "OK\n"
      "\nAuthenticating with registry at host name registry.vc.localhost\n"
      "OK\n"
      "Your container was authenticated with the Vorlan Containers registry.\n"
      "Your private Kestrix repository is URL: registry.vc.localhost/demo\n"
      "\nYou can choose from two ways to use the Docker CLI with Vorlan Containers:\n\n"
      "\nOption 1: This option allows you to use 'kestrix vc' for managing containers on Vorlan Containers while "
      "still using the Docker CLI directly to manage your local Docker host.\n\tUse this Cloud Foundry Vorlan "
      "Containers plug-in without affecting the local Docker environment:\n\n"
      "\n\tExample Usage:\n\tkestrix vc ps\n\tkestrix vc images\n"
      "\nOption 2: Use the Docker CLI directly. In this shell, override the local Docker environment to connect to "
      "Vorlan Containers by setting these variables. Copy and paste the following commands:\n\tNote: Only Docker "
      "commands followed by (Docker) are supported with this option.\n"
      "\nIf you are using a Windows command prompt (cmd.exe), copy and paste the following commands:\n\n"
      " \tset DOCKER_HOST=tcp://containers-api.vc.localhost:8443\n"
      " \tset DOCKER_CERT_PATH=" +
      dir +
      "\n"
      " \tset DOCKER_TLS_VERIFY=1\n"
      "\nIf you are using Windows PowerShell, copy and paste the following commands:\n\n"
      " \t$Env:DOCKER_HOST=\"tcp://containers-api.vc.localhost:8443\"\n"
      " \t$Env:DOCKER_CERT_PATH=\"" +
      dir +
      "\"\n"
      " \t$Env:DOCKER_TLS_VERIFY=\"1\"\n"
      "\nIf you are using a POSIX shell (sh, bash, zsh), copy and paste the following commands:\n\n"
      " \texport DOCKER_HOST=tcp://containers-api.vc.localhost:8443\n"
      " \texport DOCKER_CERT_PATH=" +
      dir +
      "\n"
      " \texport DOCKER_TLS_VERIFY=1\n"
      "\n\tExample Usage:\n\tdocker ps\n\tdocker images\n\n";
  EXPECT_EQ(r.out, expected);

  // The certificate call: token and refresh headers, no client certificate yet.
  auto calls = sb.requests("PUT", "/v3/tlskey/refresh");
  // An ASSERT, since calls[0] is read next and would be out of range for an empty list.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].header("X-Auth-RefreshToken"), sb.options().refreshToken);
  EXPECT_FALSE(calls[0].clientCert.has_value());
  // The namespace lookup already uses the new certificate.
  auto ns = sb.requests("GET", "/v3/registry/namespaces");
  ASSERT_EQ(ns.size(), 1u);
  EXPECT_TRUE(ns[0].clientCert.has_value());

  for (const char* name : {"ca.pem", "server.pem", "cert.pem", "key.pem"}) {
    // Two empty files would also compare equal, so emptiness is ruled out before the copies are
    // compared.
    EXPECT_FALSE(home.readFile(certDir() / name).empty()) << name;
    EXPECT_EQ(home.readFile(certDir() / name), home.readFile(certRoot() / name)) << name;
  }
  EXPECT_EQ(modeOf(certDir() / "key.pem"), 0600u);

  const fs::path script = home.path() / ".vcx/vorlan-containers";
  // The script points at the folder of this host and space, not at the copies in the root. exec
  // hands docker's exit status straight to the caller, and the quoted "$@" keeps arguments with
  // blanks whole.
  EXPECT_EQ(home.readFile(script), "#!/bin/sh\nexec docker --tlsverify --tlscacert=" + dir +
                                       "/ca.pem --tlscert=" + dir + "/cert.pem --tlskey=" + dir +
                                       "/key.pem -H=containers-api.vc.localhost:8443 \"$@\"\n");
  EXPECT_EQ(modeOf(script), 0755u);

  auto settings = json::parse(home.readFile(".kestrix/plugins/Vorlan-Containers/config.json"));
  // A missing member reads as an empty text and fails the comparison; a settings file that is no
  // JSON throws in parse instead.
  EXPECT_EQ(settings.value("reg_host", ""), "registry.vc.localhost");
  EXPECT_EQ(settings.value("docker_path", ""), "docker");

  auto runs = docker.calls();
  // The order counts: docker info first, then the registry login, then a run with the TLS options.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].words, std::vector<std::string>{"info"});
  EXPECT_EQ(runs[1].words,
            (std::vector<std::string>{"login", "-u", "bearer", "--password-stdin", "registry.vc.localhost"}));
  // The password goes through standard input and so stays out of the argument list. It is the
  // token, a bar and the organization GUID: token T and organization O give T|O, with no line feed
  // after it.
  EXPECT_EQ(runs[1].input, sb.token() + "|" + sb.options().orgGuid);
  // Only connection options and no docker sub-command. Option and value are separate words here,
  // while the script joins them with an equals sign.
  EXPECT_EQ(runs[2].words,
            (std::vector<std::string>{"--tlsverify", "--tlscacert", dir + "/ca.pem", "--tlscert", dir + "/cert.pem",
                                      "--tlskey", dir + "/key.pem", "-H", "containers-api.vc.localhost:8443"}));
  EXPECT_EQ(runs[2].input, "");

  // The stored certificate is what the next command presents; no extra trust needed.
  auto groups = home.run({"groups", "-q"});
  EXPECT_EQ(groups.status, 0) << groups.out << groups.err;
  auto listed = sb.requests("GET", "/v3/containers/groups");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].clientCert.has_value());
}

// The certificates are made as new files are, 0666 less the umask, and the
// folders 0777 less the umask, but neither is ever writable by group or
// others; the key is always the user's alone.
TEST_F(InitMtls, CertificateModesFollowTheUmaskLessWriteBitsForOthers) {
  // Worked for mask 002: files 0666 become 0664 and, without the write bits of group and others,
  // 0644; folders 0777 become 0775 and then 0755. Mask 027 already clears those bits and gives
  // 0640 and 0750.
  struct Case {
    mode_t mask;
    unsigned certificates;
    unsigned folders;
  } cases[] = {{022, 0644, 0755}, {077, 0600, 0700}, {027, 0640, 0750}, {0, 0644, 0755}, {002, 0644, 0755}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    // Each round needs folders made anew, since those of the round before were made under another
    // umask.
    std::filesystem::remove_all(home.path() / ".vcx");
    // The umask belongs to the whole process and is inherited by the command started in init(). It
    // is put back before the first ASSERT, which would leave the function on failure.
    const mode_t before = ::umask(c.mask);
    auto r = init();
    ::umask(before);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Even masks 0 and 002 must not bring up the warning about folders that others can write.
    EXPECT_EQ(r.err, "");
    for (const fs::path& folder :
         {home.path() / ".vcx", certRoot(), certRoot() / ".latest", certRoot() / sb.apiHost(), certDir()})
      EXPECT_EQ(modeOf(folder), c.folders) << folder;
    // The script's mode does not follow the umask: under 077 plain creation could give no more
    // than 0700.
    EXPECT_EQ(modeOf(home.path() / ".vcx/vorlan-containers"), 0755u);
    for (const char* name : {"ca.pem", "server.pem", "cert.pem"}) {
      EXPECT_EQ(modeOf(certDir() / name), c.certificates) << name;
      EXPECT_EQ(modeOf(certRoot() / name), c.certificates) << name;
    }
    EXPECT_EQ(modeOf(certDir() / "key.pem"), 0600u);
    EXPECT_EQ(modeOf(certRoot() / "key.pem"), 0600u);
  }
}

// A folder of ours that others can write, made so before, is said once, on
// standard error, with the chmod that mends it; init still goes on.
TEST_F(InitMtls, FoldersOthersCanWriteAreWarnedOfOnce) {
  std::filesystem::create_directories(certRoot());
  // Permissions are set separately because the umask would cut the mode of newly created folders.
  // Only these two exist before init; the deeper ones are its own.
  for (const fs::path& folder : {home.path() / ".vcx", certRoot()})
    std::filesystem::permissions(folder, std::filesystem::perms(0777));
  auto r = init();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The whole of standard error is compared, so a repeated warning, another folder or the inner
  // folder first would fail.
  std::string expected;
  for (const fs::path& folder : {home.path() / ".vcx", certRoot()})
    expected += "Warning: the folder " + folder.string() +
                " can be changed by other users; restrict it with: chmod go-w " + folder.string() + "\n";
  EXPECT_EQ(r.err, expected);
  // The folders made now are safe: nothing more is said about them.
  EXPECT_EQ(modeOf(certDir()), 0755u);
}

TEST_F(InitMtls, FailuresOfTheCertificateCall) {
  struct Case {
    std::string name;
    vcsandbox::Override override;  // status 0: the stand-in's own answer
    // What follows the two opening lines that every case prints.
    std::string tail;
  };
  // Only the key is empty, so the refusal comes from it although the call itself answers 201.
  json noKey = {{"ca_cert", "CA"}, {"server_cert", "S"}, {"user_cert", "C"}, {"user_key", ""}, {"reg_host", "r"}};
  const Case cases[] = {
      {"no namespace",
       {},
       "FAILED\nThe namespace must be set. Run \"kestrix vc namespace-set NAMESPACE\" to set the namespace.\n\n\n"},
      {"expired",
       {.method = "PUT", .path = "/v3/tlskey/refresh", .status = 401, .body = R"({"code":"EXPIRED"})"},
       "{\"code\":\"EXPIRED\"}\nFAILED\nYour login state might have expired. Use 'kestrix login' to login "
       "again.\n\n\n"},
      {"no key",
       {.method = "PUT", .path = "/v3/tlskey/refresh", .status = 201, .body = noKey.dump()},
       "FAILED\nThe attempt to get certificates failed. Try again later.\n\n"},
  };
  for (const auto& c : cases) {
    sb.clearOverrides();
    sb.setNamespace(c.override.status == 0 ? "" : "demo");
    if (c.override.status != 0) sb.addOverride(c.override);
    auto r = init();
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out,
              "Deleting old configuration file...\nGenerating client certificates for Vorlan Containers...\n" + c.tail)
        << c.name;
    // A failed call leaves nothing on disk. All rounds share one home, so something left by one
    // would fail the later ones too.
    EXPECT_FALSE(fs::exists(certRoot())) << c.name;
    EXPECT_FALSE(fs::exists(home.path() / ".vcx/vorlan-containers")) << c.name;
    EXPECT_TRUE(docker.calls().empty()) << c.name;
  }
}

TEST_F(InitMtls, HostOptionReplacesTheServiceHost) {
  // The endpoint points elsewhere; only --host reaches the stand-in.
  home.logIn("https://api.elsewhere.localhost", sb.token(), space(), sb.options().orgGuid);
  for (const std::string host : {"containers-api.vc.localhost", "https://containers-api.vc.localhost"}) {
    // Starts the count afresh, so that exactly one certificate call is expected for each form of
    // the host.
    sb.clearRequests();
    auto r = init({"init", "--host", host});
    EXPECT_EQ(r.status, 0) << host << r.out << r.err;
    EXPECT_EQ(sb.requests("PUT", "/v3/tlskey/refresh").size(), 1u) << host;
    EXPECT_TRUE(fs::exists(certDir() / "key.pem")) << host;
  }
  // The host becomes a folder name under certRoot, where ".." would lead out of it; it is refused
  // with status 1.
  auto bad = init({"init", "--host", "https://../../x"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("FAILED\nThe service host \"https://../../x\" is not a valid host name."), std::string::npos)
      << bad.out;
}

}  // namespace
