// Output that cannot be written (a full disk, here /dev/full) ends the
// command with a message on standard error and status 1, never 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e/support/harness.hpp"
#include "sandbox/sandbox.hpp"

namespace {

// Runs the plugin with standard output on /dev/full; returns the status and
// what it wrote to standard error.
std::pair<int, std::string> runIntoFullDisk(const e2e::TempHome& home, const std::vector<std::string>& args,
                                            const std::map<std::string, std::string>& extraEnv = {}) {
  std::string errPath = (home.path() / "stderr.txt").string();
  std::vector<std::string> words{e2e::pluginPath()};
  words.insert(words.end(), args.begin(), args.end());
  const e2e::ExecArgs exec(std::move(words), home.env(extraEnv));
  pid_t pid = fork();
  if (pid == 0) {
    int full = open("/dev/full", O_WRONLY);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open("/dev/null", O_RDONLY);
    if (full < 0 || err < 0 || in < 0) _exit(126);
    dup2(in, 0);
    dup2(full, 1);
    dup2(err, 2);
    exec.exec();
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return {status, home.readFile("stderr.txt")};
}

}  // namespace

TEST(FullDisk, SendMetadataFailsLoudly) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  e2e::TempHome home;
  auto [status, err] = runIntoFullDisk(home, {"SendMetadata"});
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("could not write to standard output"), std::string::npos) << err;
}

TEST(FullDisk, GroupListFailsLoudly) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  e2e::TempHome home;
  vcsandbox::SandboxOptions o;
  o.tlsPort = -1;
  o.httpPort = 0;
  vcsandbox::Sandbox sb(o);
  sb.start();
  sb.layOutHome(home.path(), /*devMode=*/true);
  // The same command with a working output succeeds, so only the disk differs.
  auto ok = home.run({"groups"}, {{"VC_DEV", "true"}});
  ASSERT_EQ(ok.status, 0) << ok.out << ok.err;
  auto [status, err] = runIntoFullDisk(home, {"groups"}, {{"VC_DEV", "true"}});
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("could not write to standard output"), std::string::npos) << err;
}
