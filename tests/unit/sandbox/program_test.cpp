// The vc-sandbox program: options, loopback only, orderly stop on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

const std::string kBin = std::string(VC_BIN_DIR) + "/vc-sandbox";

struct Outcome {
  int status;
  std::string out;
};

Outcome run(const std::string& args) {
  std::string cmd = kBin + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  Outcome r{-1, {}};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(SandboxProgram, HelpNamesTheOptions) {
  Outcome r = run("--help");
  EXPECT_EQ(r.status, 0);
  for (const char* opt :
       {"--domain", "--tls-port", "--http-port", "--state", "--token-file", "--space", "--bind", "issue-cert"})
    EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
}

TEST(SandboxProgram, RefusesWhatItCannotDo) {
  struct Case {
    const char* args;
    const char* says;
  } cases[] = {
      {"--bind 0.0.0.0", "loopback"},
      {"--tls-port 70000", "--tls-port"},
      {"--frobnicate", "unknown option '--frobnicate'"},
      {"--token-file /nonexistent/token", "--token-file"},
      {"issue-cert --out /tmp/x", "--state"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
}

TEST(SandboxProgram, PrintsItsPortsAndStopsOnSigterm) {
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(pipefd[1], 1);
    close(pipefd[0]);
    execl(kBin.c_str(), kBin.c_str(), "--tls-port", "0", "--http-port", "0", "--quiet", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipefd[1]);
  FILE* out = fdopen(pipefd[0], "r");
  std::string text;
  char line[512];
  while (text.find("CA certificate:") == std::string::npos && fgets(line, sizeof line, out)) text += line;
  EXPECT_NE(text.find("HTTPS "), std::string::npos) << text;
  EXPECT_NE(text.find("HTTP  "), std::string::npos) << text;
  EXPECT_NE(text.find("ca.pem"), std::string::npos) << text;
  kill(pid, SIGTERM);
  int st = 0;
  waitpid(pid, &st, 0);
  fclose(out);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

}  // namespace
